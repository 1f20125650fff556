// braxel-pack: turns an application directory into attached data and a launcher executable.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <zstd.h>

#include "packer/cli/output_rules.h"
#include "packer/pack/app_tree.h"
#include "packer/cli/inspect_commands.h"
#include "packer/pack/attached_writer.h"
#include "packer/pack/depfile.h"
#include "packer/executable/launcher_maker.h"
#include "packer/cli/main.h"
#include "packer/host/output_file.h"
#include "packer/cli/progress.h"
#include "packer/executable/resources.h"
#include "packer/pack/program_to_run.h"
#include "packer/names/windows_names.h"
#include "runner/runner_names.h"

namespace fs = std::filesystem;

namespace {

#define BRAXEL_EXIT_CODES \
  "Exit codes: 0 done, 1 input or usage refused (nothing written), 2 system failure.\n"

const char kUsage[] =
    "usage: braxel-pack <command> [options]\n"
    "\n"
    "commands:\n"
    "  write APP_DIR --main NAME -o OUT.bin   write the attached data of an application\n"
    "  link ATTACHED_DATA -o OUT.exe          make a launcher executable that carries ATTACHED_DATA\n"
    "  pack APP_DIR --main NAME -o OUT.exe    both in one step\n"
    "  pack APP_DIR --run PROGRAM -o OUT.exe  the same for an application that is a program\n"
    "  list FILE                              show the file table of a launcher or attached data\n"
    "  verify FILE                            check every rule of the format, decoding everything\n"
    "  extract FILE DIR                       write the files into DIR without running anything\n"
    "\n"
    "Run 'braxel-pack <command> --help' for a command's options, 'braxel-pack --version' for the\n"
    "version. Packing needs no compiler: executables are made from the launcher template that\n"
    "is installed with braxel-pack.\n"
    BRAXEL_EXIT_CODES;

#define BRAXEL_APP_RULES \
  "Every file below APP_DIR is packed under its relative path, '\\' separated, in UTF-16;\n" \
  "the main module comes first, the rest follow ordered by name. Names must extract exactly\n" \
  "on Windows: refused are names that are not valid UTF-8, hold a character Windows names\n" \
  "cannot hold (< > : \" / \\ | ? * or a control character), use a reserved device name (CON,\n" \
  "PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$), end in a dot or a space, differ from\n" \
  "another name only in letter case, have the form of a short 8.3 alias (NAME~1.EXT) beside\n" \
  "a name that gets one, or exceed 4,095 UTF-16 units. Symbolic links inside APP_DIR are\n" \
  "refused, never followed (APP_DIR itself may be one); devices, FIFOs, sockets and unreadable\n" \
  "files are refused; empty directories are left out, as the format carries only files.\n" \
  "The main module NAME (relative to APP_DIR) must be a 64-bit x86 DLL with an export at\n" \
  "ordinal 1. Nothing is written when the input is refused; the output is written under a\n" \
  "temporary name beside it and renamed into place when complete. The same input gives\n" \
  "the same bytes.\n"

#define BRAXEL_COMPRESSION_OPTIONS                                                              \
  "  --level N         zstd compression level (default 19)\n"                                    \
  "  --window-log N    the largest zstd window log, 10 to 27 (default 27: the launcher\n"     \
  "                    decodes windows of at most 128 MiB). The frame declares the smallest\n" \
  "                    window that holds all files' bytes, at most 2^N, since the launcher\n"  \
  "                    holds the declared window in memory while it unpacks\n"              \
  "  --threads N       compression threads (default: all cores; the output does not depend\n"  \
  "                    on it)\n"                                                                 \
  "  -q, --quiet       no progress line, only the summary\n"                                  \
  "  --depfile FILE    also write a dependency file for build systems (Make, Ninja, CMake's\n" \
  "                    DEPFILE): the output depends on every file and directory of APP_DIR\n" \
  "  -v, --verbose     also report the compression settings, throughput and the template or\n"  \
  "                    link tools used, on standard error\n"

#define BRAXEL_OUTPUT_RULES \
  "On a terminal a progress line on standard error shows the bytes read and compressed, the\n" \
  "rate and the time left; otherwise, and with --quiet, only a one-line summary is printed,\n" \
  "on standard output.\n"

#define BRAXEL_LINK_OPTIONS                                                                     \
  "  --linker template|toolchain  how the executable is made: 'template' (the default) copies\n"  \
  "                         the prebuilt launcher template and writes the image itself, without\n" \
  "                         a compiler; 'toolchain' links the launcher library with the mingw-w64\n" \
  "                         cross compiler and compiles resources with windres\n"                \
  "  --subsystem console|windows  the launcher's subsystem: 'console' shares the console it is\n" \
  "                         started from (a command prompt waits for it, output comes in\n"    \
  "                         order), 'windows' has none (default; with --run, the program's)\n" \
  "  --extract-base SPEC    where the launcher makes its extraction directory, in place of\n"     \
  "                         {TEMP}: an absolute path that may use {TEMP}, {HOME} and\n"          \
  "                         {CACHE_DIR} (e.g. '{CACHE_DIR}\\MyApp'); no '..', no trailing\n"    \
  "                         separator, at most 1,023 UTF-16 units. The launcher still makes a\n" \
  "                         new onefile_... directory below it for every run\n"                 \
  "  --launcher-dir DIR     the directory with launcher-gui.exe, launcher-console.exe (and for\n" \
  "                         --run braxel-runner.dll; for the toolchain\n"                        \
  "                         libbraxel_launcher.a; default: found next to braxel-pack in an\n"   \
  "                         install tree, else the build tree)\n"                              \
  "  --cross-compiler PATH  toolchain: the mingw-w64 C++ driver (default: "                      \
  BRAXEL_DEFAULT_CROSS_COMPILER ")\n"                                                           \
  "  --icon FILE.ico        the launcher's icon instead of the default one\n"                    \
  "  --manifest FILE        the application manifest instead of the default one (checked: XML\n" \
  "                         with an assembly root and values Windows accepts)\n"                \
  "  --product-name TEXT    version information shown in the file's properties: ProductName,\n" \
  "  --product-version N.N.N.N  ProductVersion and FileVersion (one to four numbers),\n"          \
  "  --company TEXT         CompanyName,\n"                                                       \
  "  --description TEXT     FileDescription,\n"                                                   \
  "  --copyright TEXT       LegalCopyright; without any of these the launcher has no\n"          \
  "                         version information\n"                                              \
  "  --windres PATH         toolchain: the resource compiler for --icon, --manifest and the\n"   \
  "                         version information (default: x86_64-w64-mingw32-windres beside\n"  \
  "                         the cross compiler)\n"

const char kWriteUsage[] =
    "usage: braxel-pack write APP_DIR --main NAME -o OUT.bin [options]\n"
    "\n"
    "Writes the attached data of the application in APP_DIR: header, file table, one zstd\n"
    "frame with every file's contents, padding to a multiple of 8 and the 8-byte trailer.\n"
    "\n" BRAXEL_APP_RULES "\noptions:\n" BRAXEL_COMPRESSION_OPTIONS "\n" BRAXEL_OUTPUT_RULES "\n" BRAXEL_EXIT_CODES;

const char kLinkUsage[] =
    "usage: braxel-pack link ATTACHED_DATA -o OUT.exe [options]\n"
    "\n"
    "Makes a launcher executable whose attached data are the bytes of ATTACHED_DATA, exactly as\n"
    "given, in its read-only section .braxel, with the icon and application manifest every\n"
    "launcher carries. By default it is made from the launcher template, without a compiler.\n"
    "OUT.exe is written atomically. A one-line summary goes to standard output.\n"
    "\noptions:\n" BRAXEL_LINK_OPTIONS "  -q, --quiet            accepted for symmetry: link shows no progress\n"
    "\n" BRAXEL_EXIT_CODES;

const char kPackUsage[] =
    "usage: braxel-pack pack APP_DIR --main NAME -o OUT.exe [options]\n"
    "       braxel-pack pack APP_DIR --run PROGRAM -o OUT.exe [options]\n"
    "\n"
    "Writes the attached data of the application in APP_DIR and makes a launcher executable\n"
    "that carries it: 'write' and 'link' in one step.\n"
    "\n"
    "With --run PROGRAM (relative to APP_DIR; a 64-bit x86 Windows program) instead of --main,\n"
    "the main module is the runner (braxel-runner.dll, beside the launcher templates), packed as\n"
    "'" BRAXEL_RUNNER_FILE_NAME "' with '" BRAXEL_RUNNER_TARGET_FILE_NAME "' naming PROGRAM;\n"
    "APP_DIR must hold neither name. The runner starts PROGRAM with the executable's arguments,\n"
    "standard handles, current directory and environment, and its exit code becomes the\n"
    "executable's. The launcher gets PROGRAM's subsystem unless --subsystem says otherwise.\n"
    "\n" BRAXEL_APP_RULES "\noptions:\n" BRAXEL_COMPRESSION_OPTIONS BRAXEL_LINK_OPTIONS "\n" BRAXEL_OUTPUT_RULES
    "\n" BRAXEL_EXIT_CODES;

int report(const PackFailure& failure) {
  std::fprintf(stderr, "braxel-pack: %s\n", failure.message.c_str());
  return failure.exitCode();
}

int refuseUsage(const std::string& message, const char* command) {
  std::fprintf(stderr, "braxel-pack: %s; run 'braxel-pack %s--help' for the options\n",
               message.c_str(), command);
  return 1;
}

struct Options {
  std::string input;  // APP_DIR or ATTACHED_DATA
  std::string output;
  std::string mainName;
  bool hasMain = false;
  std::string runProgram;  // --run: the program that the runner starts
  bool hasRun = false;
  std::string subsystem;   // --subsystem; empty: windows, or the --run program's
  std::optional<std::string> extractBase;  // --extract-base
  CompressionSettings compression;
  std::string compiler;
  std::string launcherDir;
  bool verbose = false;
  bool quiet = false;
  std::string depfile;  // --depfile: where to write the dependency file
  std::string windres;
  std::string linker = kTemplateLinker;
  LauncherResources resources;
  bool help = false;
};

bool parseInteger(const std::string& text, int low, int high, int* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// What tells the three making commands apart: the options each takes (compression options
// and --main for 'write' and 'pack', link options for 'link' and 'pack'), what each needs and
// its help.
struct Command {
  const char* name;
  bool app;
  bool link;
  const char* needs;  // the usage error when an operand or required option is missing
  const char* usage;
};

const Command kWriteCommand = {"write", true, false, "needs APP_DIR, --main NAME and -o OUT.bin", kWriteUsage};
const Command kLinkCommand = {"link", false, true, "needs ATTACHED_DATA and -o OUT.exe", kLinkUsage};
const Command kPackCommand = {"pack", true, true, "needs APP_DIR, --main NAME (or --run PROGRAM) and -o OUT.exe",
                              kPackUsage};

// Parses the arguments of one command; refuses an argument the command does not take.
PackResult parseOptions(const std::vector<std::string>& arguments, const Command& command, Options* options) {
  bool app = command.app, link = command.link;
  for (size_t i = 0; i < arguments.size(); i++) {
    const std::string& argument = arguments[i];
    bool hasValue = i + 1 < arguments.size();
    auto integerOption = [&](int low, int high, int* value, const char* note) -> PackResult {
      if (!parseInteger(arguments[++i], low, high, value)) {
        return refused(argument + " takes a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high) + ", not " + inQuotes(arguments[i]) + note);
      }
      return std::nullopt;
    };
    PackResult failure;
    if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "-o" && hasValue) {
      options->output = arguments[++i];
    } else if (app && argument == "--main" && hasValue) {
      options->mainName = arguments[++i];
      options->hasMain = true;
    } else if (app && argument == "--level" && hasValue) {
      failure = integerOption(ZSTD_minCLevel(), ZSTD_maxCLevel(), &options->compression.level, "");
    } else if (app && argument == "--window-log" && hasValue) {
      failure = integerOption(kMinWindowLog, kLauncherWindowLog, &options->compression.windowLog,
                              " (the launcher decodes windows of at most 2^27 bytes)");
    } else if (app && argument == "--threads" && hasValue) {
      failure = integerOption(1, 256, &options->compression.threads, "");
    } else if (app && (argument == "-v" || argument == "--verbose")) {
      options->verbose = true;
    } else if (app && argument == "--depfile" && hasValue) {
      options->depfile = arguments[++i];
    } else if (argument == "-q" || argument == "--quiet") {
      options->quiet = true;
    } else if (link && hasValue && takeResourceOption(argument, arguments[i + 1], &options->resources)) {
      i++;
    } else if (app && link && argument == "--run" && hasValue) {
      options->runProgram = arguments[++i];
      options->hasRun = true;
    } else if (link && argument == "--extract-base" && hasValue) {
      options->extractBase = arguments[++i];
    } else if (link && argument == "--subsystem" && hasValue) {
      options->subsystem = arguments[++i];
    } else if (link && argument == "--linker" && hasValue) {
      options->linker = arguments[++i];
    } else if (link && argument == "--windres" && hasValue) {
      options->windres = arguments[++i];
    } else if (link && argument == "--cross-compiler" && hasValue) {
      options->compiler = arguments[++i];
    } else if (link && argument == "--launcher-dir" && hasValue) {
      options->launcherDir = arguments[++i];
    } else if (!argument.empty() && argument[0] != '-' && options->input.empty()) {
      options->input = argument;
    } else {
      failure = refused("unexpected argument " + inQuotes(argument));
    }
    if (failure) return failure;
  }
  return std::nullopt;
}

// Parses the command's arguments and handles --help and missing operands. Returns -1 to go
// on, else the exit code.
int parseCommand(const Command& command, const std::vector<std::string>& arguments, Options* options) {
  std::string prefix = std::string(command.name) + " ";
  if (PackResult failure = parseOptions(arguments, command, options)) {
    return refuseUsage(std::string(command.name) + ": " + failure->message, prefix.c_str());
  }
  if (options->help) {
    std::fputs(command.usage, stdout);
    return 0;
  }
  if (options->hasMain && options->hasRun) {
    return refuseUsage(std::string(command.name) + ": --main and --run exclude each other", prefix.c_str());
  }
  if (options->input.empty() || options->output.empty() || (command.app && !options->hasMain && !options->hasRun)) {
    return refuseUsage(std::string(command.name) + ": " + command.needs, prefix.c_str());
  }
  return -1;
}

// What -v adds to the summary.
void reportDetails(const CompressionSettings& settings, const AttachedDataStats& stats) {
  double megabytes = static_cast<double>(stats.contentSize) / 1e6;
  std::fprintf(stderr, "braxel-pack: zstd level %d, window log %d, %.1f MB/s\n", settings.level,
               stats.windowLog, stats.seconds > 0 ? megabytes / stats.seconds : 0.0);
}

uint64_t contentSizeOf(const ApplicationTree& tree) {
  uint64_t size = 0;
  for (const PackedFile& file : tree.files) size += file.size;
  return size;
}

void printSummary(const std::string& summary) { std::printf("%s\n", summary.c_str()); }

// The options that choose how the executable is made, for prepareLauncherMaker.
LauncherMakerOptions makerOptions(const Options& options) {
  LauncherMakerOptions maker;
  maker.linker = options.linker;
  if (!options.subsystem.empty()) maker.subsystem = options.subsystem;
  maker.extractBase = options.extractBase;
  maker.compiler = options.compiler;
  maker.launcherDir = options.launcherDir;
  maker.windres = options.windres;
  maker.resources = options.resources;
  return maker;
}

void printNotes(const ApplicationTree& tree) {
  for (const std::string& directory : tree.emptyDirectories) {
    std::fprintf(stderr, "braxel-pack: note: '%s' is empty and is left out (only files are packed)\n",
                 directory.c_str());
  }
}

PackResult checkAttachedDataFile(const std::string& input, uint64_t* size) {
  std::error_code code;
  if (!fs::is_regular_file(input, code)) {
    return refused(quotedHostName(input) + " is not a file; name the attached data to link");
  }
  return checkAttachedDataSize(input, size);
}

// What a making command reads and writes, for checkOutputsAgainstInputs: APP_DIR or the
// attached data, the resource files, the template (or toolchain) directory and the runner, and
// the executable or attached data with its dependency file.
CommandFiles filesOf(const Options& options, bool app, const LauncherMaker* maker) {
  CommandFiles files;
  if (app) {
    files.inputDirectories.push_back({"APP_DIR", options.input});
  } else {
    files.inputFiles.push_back({"ATTACHED_DATA", options.input});
  }
  if (!options.resources.icon.empty()) files.inputFiles.push_back({"--icon", options.resources.icon});
  if (!options.resources.manifest.empty()) files.inputFiles.push_back({"--manifest", options.resources.manifest});
  if (maker != nullptr) {
    if (!maker->launcherTemplate.path.empty()) {
      files.inputFiles.push_back({"the launcher template", maker->launcherTemplate.path});
    }
    if (options.hasRun) files.inputFiles.push_back({"the runner", launcherDirectoryOf(*maker) / kRunnerDllName});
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
  if (PackResult failure = scanApplication(options.input, options.mainName, tree)) return failure;
  if (!options.quiet) printNotes(*tree);
  return std::nullopt;
}

PackResult writeAttachedData(const Options& options, const ApplicationTree& tree, const fs::path& output,
                             ProgressDisplay* progress, AttachedDataStats* stats) {
  return writeAttachedDataFile(tree, options.compression, output, {}, stats, progress->callback());
}

// The steps of 'link': finding and checking everything the executable needs (attachedData,
// when given, is the input file to check, and attachedDataSize gets its size), then making it.
PackResult prepareLink(const char* program, const Options& options, const std::string* attachedData,
                       uint64_t* attachedDataSize, LauncherMaker* maker) {
  if (PackResult failure = checkLauncherResources(options.resources)) return failure;
  if (attachedData != nullptr) {
    if (PackResult failure = checkAttachedDataFile(*attachedData, attachedDataSize)) return failure;
  }
  if (PackResult failure = checkOutputDestination(options.output)) return failure;
  if (PackResult failure = prepareLauncherMaker(program, makerOptions(options), maker)) return failure;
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
  if (options.hasRun) {
    if (PackResult failure = scanApplicationToRun(options.input, options.runProgram, &tree, &programSubsystem)) {
      return report(*failure);
    }
    if (options.subsystem.empty() && programSubsystem == ProgramSubsystem::Console) {
      options.subsystem = kConsoleSubsystem;
    }
  }
  LauncherMaker maker;
  if (PackResult failure = prepareLink(program, options, nullptr, nullptr, &maker)) return report(*failure);
  if (options.hasRun) {
    if (PackResult failure = addRunner(launcherDirectoryOf(maker), &tree)) return report(*failure);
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
    std::fprintf(stderr, "braxel-pack: %s\n", launcherMakerDescription(maker).c_str());
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::error_code code;
  printSummary(writeSummary(printableHostName(options.output), tree.files.size(), stats.contentSize,
                            stats.attachedDataSize, seconds, fs::file_size(options.output, code)));
  return 0;
}

}  // namespace

int runBraxelPack(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  std::string command = argv[1];
  if (command == "--version") {
    // The zstd release decides the compressed bytes, so it is part of what the version says.
    std::printf("braxel-pack %s (zstd %s)\n", BRAXEL_VERSION, ZSTD_versionString());
    return 0;
  }
  std::vector<std::string> arguments(argv + 2, argv + argc);
  if (command == "write") return runWrite(arguments);
  if (command == "link") return runLink(argv[0], arguments);
  if (command == "pack") return runPack(argv[0], arguments);
  if (command == "list") return runList(arguments);
  if (command == "verify") return runVerify(arguments);
  if (command == "extract") return runExtract(arguments);
  return refuseUsage("unknown command " + inQuotes(command), "");
}
