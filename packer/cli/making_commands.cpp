#include "packer/cli/making_commands.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "packer/cli/messages.h"
#include "packer/cli/output_rules.h"
#include "packer/cli/options.h"
#include "packer/cli/progress.h"
#include "packer/executable/cache_mode.h"
#include "packer/executable/launcher_maker.h"
#include "packer/host/output_file.h"
#include "packer/names/windows_names.h"
#include "packer/pack/app_tree.h"
#include "packer/pack/attached_writer.h"
#include "packer/pack/depfile.h"
#include "packer/pack/program_to_run.h"
#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

// What -v adds to the summary.
void reportDetails(const CompressionSettings& settings, const AttachedDataStats& stats) {
  double megabytes = static_cast<double>(stats.contentSize) / 1e6;
  char text[128];
  std::snprintf(text, sizeof text, "zstd level %d, window log %d, %.1f MB/s", settings.level, stats.windowLog,
                stats.seconds > 0 ? megabytes / stats.seconds : 0.0);
  printDetail(text);
}

uint64_t contentSizeOf(const ApplicationTree& tree) {
  uint64_t size = 0;
  for (const PackedFile& file : tree.files) size += file.size;
  return size;
}

// The options that choose how the executable is made, for prepareLauncherMaker.
LauncherMakerOptions makerOptions(const Options& options, const std::u16string& programField) {
  LauncherMakerOptions maker;
  maker.linker = options.linker;
  if (!options.subsystem.empty()) maker.subsystem = options.subsystem;
  maker.extractBase = options.extractBase;
  maker.programField = programField;
  maker.compiler = options.compiler;
  maker.launcherDir = options.launcherDir;
  maker.windres = options.windres;
  maker.resources = options.resources;
  maker.cache = options.cache;
  maker.splash = options.splash;
  maker.output = options.output;
  return maker;
}

void printNotes(const ApplicationTree& tree) {
  for (const std::string& directory : tree.emptyDirectories) {
    printNote(inQuotes(directory) + " is empty and is left out (only files are packed)");
  }
}

PackResult checkAttachedDataFile(const std::string& input, uint64_t* size) {
  std::error_code code;
  if (!fs::is_regular_file(input, code)) {
    return refused(inQuotes(input) + " is not a file; name the attached data to link");
  }
  return checkAttachedDataSize(input, size);
}

// What a making command reads and writes, for checkOutputsAgainstInputs: APP_DIR or the
// attached data, the resource files, the template, and the executable or
// attached data with its dependency file.
CommandFiles filesOf(const Options& options, bool app, const LauncherMaker* maker) {
  CommandFiles files;
  if (app) {
    files.inputDirectories.push_back({"APP_DIR", options.input});
  } else {
    files.inputFiles.push_back({"ATTACHED_DATA", options.input});
  }
  if (!options.resources.icon.empty()) files.inputFiles.push_back({"--icon", options.resources.icon});
  if (!options.resources.manifest.empty()) files.inputFiles.push_back({"--manifest", options.resources.manifest});
  if (!options.splash.image.empty()) files.inputFiles.push_back({"--splash", options.splash.image});
  if (maker != nullptr) {
    if (!maker->launcherTemplate.path.empty()) {
      files.inputFiles.push_back({"the launcher template", maker->launcherTemplate.path});
    }
  }
  files.outputs.push_back({"-o", options.output});
  if (!options.depfile.empty()) files.outputs.push_back({"--depfile", options.depfile});
  return files;
}

// The steps of 'write', in order: everything that checks the input before anything is
// written, then the writing. 'pack' runs them between the two steps of 'link'.
PackResult prepareWrite(const Options& options, ApplicationTree* tree) {
  if (PackResult failure = checkOutputsAgainstInputs(filesOf(options, true, nullptr))) return failure;
  if (PackResult failure = checkOutputDestination(options.output)) return failure;
  if (PackResult failure = scanApplication(options.input, options.mainName, tree, options.treeRules)) return failure;
  if (options.cache.on) {
    std::vector<std::u16string> names;
    for (const PackedFile& file : tree->files) names.push_back(file.name);
    if (PackResult failure = checkNamesForCache(names)) return failure;
  }
  if (!options.quiet) printNotes(*tree);
  return std::nullopt;
}

PackResult writeAttachedData(const Options& options, const ApplicationTree& tree, const fs::path& output,
                             ProgressDisplay* progress, AttachedDataStats* stats) {
  return writeAttachedDataFile(tree, options.compression, output, {}, stats, progress->callback());
}

// The steps of 'link': finding and checking everything the executable needs (attachedData,
// when given, is the input file to check, and attachedDataSize gets its size), then making it.
// programField: the records of --run's program, empty for a main module.
PackResult prepareLink(const char* program, const Options& options, const std::string* attachedData,
                       uint64_t* attachedDataSize, LauncherMaker* maker,
                       const ImageResources* programResources = nullptr, const std::u16string& programField = {}) {
  LauncherMakerOptions wanted = makerOptions(options, programField);
  if (PackResult failure = checkLauncherResources(&wanted.resources)) return failure;
  if (programResources != nullptr) {
    std::vector<std::string> notes;
    adoptProgramResources(*programResources, options.runProgram, &wanted.resources, &notes);
    if (!options.quiet) {
      for (const std::string& note : notes) printNote(note);
    }
  }
  nameVersionInfoAfter(options.output, &wanted.resources.version);
  if (attachedData != nullptr) {
    if (PackResult failure = checkAttachedDataFile(*attachedData, attachedDataSize)) return failure;
    if (options.cache.on) {
      if (PackResult failure = checkAttachedNamesForCache(*attachedData, *attachedDataSize)) return failure;
    }
  }
  if (PackResult failure = checkOutputDestination(options.output)) return failure;
  if (PackResult failure = prepareLauncherMaker(program, wanted, maker)) return failure;
  return checkOutputsAgainstInputs(filesOf(options, attachedData == nullptr, maker));
}

PackResult linkAttachedData(const Options& options, const LauncherMaker& maker, const fs::path& attachedData,
                            uint64_t attachedDataSize) {
  return makeLauncher(maker, attachedData, attachedDataSize, options.output);
}

PackResult writeDependencies(const Options& options, const ApplicationTree& tree) {
  if (options.depfile.empty()) return std::nullopt;
  return writeDependencyFile(options.depfile, options.output, tree);
}

}  // namespace

int runWrite(const std::vector<std::string>& arguments) {
  Options options;
  if (int code = parseCommand(kWriteCommand, arguments, &options); code >= 0) return code;
  ApplicationTree tree;
  if (PackResult failure = prepareWrite(options, &tree)) return report(*failure);
  AttachedDataStats stats;
  ProgressDisplay progress(stderr, progressWanted(options.quiet), contentSizeOf(tree));
  PackResult written = writeAttachedData(options, tree, options.output, &progress, &stats);
  progress.finish();
  if (written) return report(*written);
  if (PackResult failure = writeDependencies(options, tree)) return report(*failure);
  if (options.verbose && !options.quiet) reportDetails(options.compression, stats);
  printSummary(writeSummary(printableHostName(options.output), tree.files.size(), stats.contentSize,
                            stats.attachedDataSize, stats.seconds));
  return 0;
}

int runLink(const char* program, const std::vector<std::string>& arguments) {
  Options options;
  if (int code = parseCommand(kLinkCommand, arguments, &options); code >= 0) return code;
  LauncherMaker maker;
  uint64_t attachedDataSize = 0;
  if (PackResult failure = prepareLink(program, options, &options.input, &attachedDataSize, &maker)) {
    return report(*failure);
  }
  if (PackResult failure = linkAttachedData(options, maker, options.input, attachedDataSize)) return report(*failure);
  std::error_code code;
  printSummary("braxel-pack: wrote " + printableHostName(options.output) + " (" +
               std::to_string(fs::file_size(options.output, code)) + " bytes) carrying " +
               std::to_string(fs::file_size(options.input, code)) + " bytes of attached data");
  return 0;
}

// 'write' into a temporary file beside the executable, then 'link' from it; the link's checks
// come first, so that nothing is compressed for a link that cannot happen.
int runPack(const char* program, const std::vector<std::string>& arguments) {
  auto started = std::chrono::steady_clock::now();
  Options options;
  if (int code = parseCommand(kPackCommand, arguments, &options); code >= 0) return code;
  ApplicationTree tree;
  // --run: the program's subsystem is the launcher's default, so the tree is read first.
  ProgramSubsystem programSubsystem = ProgramSubsystem::Windows;
  std::u16string programField;
  if (options.hasRun) {
    if (PackResult failure = scanApplicationToRun(options.input, options.runProgram, &tree, &programSubsystem,
                                                    options.treeRules)) {
      return report(*failure);
    }
    ProgramToRun run{options.runProgram, options.runArguments, options.runVariables};
    if (PackResult failure = encodeProgramField(run, tree, &programField)) return report(*failure);
    if (options.subsystem.empty() && programSubsystem == ProgramSubsystem::Console) {
      options.subsystem = kConsoleSubsystem;
    }
  }
  // --run: the program's own icon and version information are the launcher's defaults.
  ImageResources programResources;
  if (options.hasRun) {
    if (PackResult failure = readProgramResources(tree, options.runProgram, &programResources)) {
      return report(*failure);
    }
  }
  LauncherMaker maker;
  if (PackResult failure = prepareLink(program, options, nullptr, nullptr, &maker,
                                       options.hasRun ? &programResources : nullptr, programField)) {
    return report(*failure);
  }
  if (options.hasRun) {
    if (!options.quiet) printNotes(tree);
  } else if (PackResult failure = prepareWrite(options, &tree)) {
    return report(*failure);
  }
  // The attached data goes to a temporary file beside the executable, removed when linked.
  PendingOutput attached;
  if (PackResult failure = attached.create(options.output)) return report(*failure);
  AttachedDataStats stats;
  ProgressDisplay progress(stderr, progressWanted(options.quiet), contentSizeOf(tree));
  PackResult made = writeAttachedData(options, tree, attached.temporaryPath(), &progress, &stats);
  if (!made) {
    progress.note(maker.toolchain ? "linking the launcher" : "writing the executable");
    made = linkAttachedData(options, maker, attached.temporaryPath(), stats.attachedDataSize);
  }
  progress.finish();
  if (made) return report(*made);
  if (PackResult failure = writeDependencies(options, tree)) return report(*failure);
  if (options.verbose && !options.quiet) {
    reportDetails(options.compression, stats);
    printDetail(launcherMakerDescription(maker));
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::error_code code;
  printSummary(writeSummary(printableHostName(options.output), tree.files.size(), stats.contentSize,
                            stats.attachedDataSize, seconds, fs::file_size(options.output, code)));
  return 0;
}

