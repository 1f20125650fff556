#include "packer/pack/program_to_run.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "attached/byte_order.h"
#include "packer/host/directory_entries.h"
#include "packer/names/name_rules.h"
#include "packer/host/no_follow_open.h"
#include "packer/host/unique_fd.h"
#include "packer/names/windows_names.h"
#include "packer/utf.h"
#include "runner/runner_names.h"

namespace fs = std::filesystem;

namespace {

const std::u16string kRunnerTableName = u"" BRAXEL_RUNNER_FILE_NAME;
const std::u16string kTargetTableName = u"" BRAXEL_RUNNER_TARGET_FILE_NAME;

// The first component of a table name.
std::u16string topComponentOf(const std::u16string& name) { return name.substr(0, name.find(u'\\')); }

PackResult checkReservedNames(const ApplicationTree& tree) {
  std::vector<std::u16string> topNames = {kRunnerTableName, kTargetTableName};
  for (const PackedFile& file : tree.files) {
    std::u16string top = topComponentOf(file.name);
    for (const std::u16string& reserved : {kRunnerTableName, kTargetTableName}) {
      if (caseInsensitiveKey(top) == caseInsensitiveKey(reserved)) {
        return refused(inQuotes((tree.root / utf16ToUtf8(top)).string()) +
                       " has a name that braxel-pack reserves for the runner of --run; rename it");
      }
    }
    if (std::find(topNames.begin(), topNames.end(), top) == topNames.end()) topNames.push_back(top);
  }
  // A top-level name in short-name form could be the alias Windows gives a reserved name.
  std::optional<ShortNameClash> clash = findShortNameClash(topNames);
  if (clash && (clash->aliased < 2 || clash->form < 2)) {
    size_t appName = clash->form < 2 ? clash->aliased : clash->form;
    return refused(inQuotes((tree.root / utf16ToUtf8(topNames[appName])).string()) +
                   " may be or get the Windows short (8.3) alias of the runner's reserved name " +
                   inQuotes(utf16ToUtf8(topNames[clash->form < 2 ? clash->form : clash->aliased])) +
                   "; rename it");
  }
  return std::nullopt;
}

PackedFile inMemoryFile(const std::u16string& name, std::string content, const std::string& source) {
  PackedFile file;
  file.name = name;
  file.size = content.size();
  file.inMemory = true;
  file.content = std::move(content);
  file.contentSource = source;
  return file;
}

}  // namespace

PackResult scanApplicationToRun(const fs::path& root, const std::string& programName, ApplicationTree* tree,
                                ProgramSubsystem* subsystem, const TreeRules& rules) {
  std::u16string programTableName;
  if (PackResult failure = tableNameOfOption("--run", programName, &programTableName)) return failure;
  if (PackResult failure = scanApplicationFiles(root, tree, rules)) return failure;
  if (PackResult failure = checkReservedNames(*tree)) return failure;
  if (PackResult failure = checkCaseCollisions(*tree)) return failure;
  auto program = std::find_if(tree->files.begin(), tree->files.end(),
                              [&](const PackedFile& file) { return file.name == programTableName; });
  if (program == tree->files.end()) {
    return refused("the program " + inQuotes((root / programName).make_preferred().string()) +
                   " is not a file in the application directory; " + howToNameFile(*tree, programTableName, "--run"));
  }
  UniqueFd fd;
  if (PackResult failure = openPackedFile(*tree, *program, &fd)) return failure;
  if (PackResult failure = checkProgramImage(fd.get(), subsystem)) {
    return refused("the program " + inQuotes(hostPathOf(*tree, *program)) + " " + failure->message);
  }
  // The target file: the program's table name in UTF-16LE, whatever the host's byte order.
  std::string target;
  for (char16_t unit : programTableName) appendLittleEndian16(&target, unit);
  tree->files.push_back(inMemoryFile(kTargetTableName, target, "the name of --run's program"));
  // Table order behind the main module: by UTF-16 name, unit by unit.
  std::sort(tree->files.begin(), tree->files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.name < b.name; });
  return std::nullopt;
}

PackResult addRunner(const fs::path& launcherDirectory, ApplicationTree* tree) {
  fs::path path = launcherDirectory / kRunnerDllName;
  auto missing = [&](const NoFollowStop&) -> PackResult {
    return refused("cannot find the runner " + inQuotes(path.string()) +
                   " that --run packs; build or install the Windows tree completely");
  };
  UniqueFd directory;
  if (openDirectoryPath(launcherDirectory, &directory)) return missing({});
  UniqueFd fd;
  if (PackResult failure = openNoFollow(directory, {std::string(kRunnerDllName)}, 1, NoFollowLeaf::File, missing, &fd)) {
    return failure;
  }
  if (PackResult failure = checkMainModuleImage(fd.get())) {
    return refused("the runner " + inQuotes(path.string()) + " " + failure->message);
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return systemError("cannot read " + inQuotes(path.string()));
  tree->files.insert(tree->files.begin(), inMemoryFile(kRunnerTableName, std::move(bytes), path.string()));
  return std::nullopt;
}

PackResult readProgramResources(const ApplicationTree& tree, const std::string& programName,
                                ImageResources* resources) {
  std::u16string programTableName;
  if (PackResult failure = tableNameOfOption("--run", programName, &programTableName)) return failure;
  auto program = std::find_if(tree.files.begin(), tree.files.end(),
                              [&](const PackedFile& file) { return file.name == programTableName; });
  if (program == tree.files.end()) return systemError("the program to run is missing from the file table");
  UniqueFd fd;
  if (PackResult failure = openPackedFile(tree, *program, &fd)) return failure;
  // The icon file it gives is checked by its user; this bound only keeps a hostile program's
  // directory from making one of any size.
  if (PackResult failure = readImageResources(ImageBytes(fd.get()), kMaxProgramIconFileSize, resources)) {
    return refused("the program " + inQuotes(hostPathOf(tree, *program)) + " " + failure->message);
  }
  return std::nullopt;
}
