#include "packer/pack/app_tree.h"

#include <algorithm>

#include "attached/attached_format.h"
#include "packer/host/directory_entries.h"
#include "packer/names/name_rules.h"
#include "packer/host/no_follow_open.h"
#include "packer/pe/pe_image.h"
#include "packer/names/windows_names.h"
#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

struct PendingDirectory {
  std::vector<std::string> hostComponents;  // its real path below the application directory
  std::u16string name;  // empty for the application directory itself
  // The real paths of the directories it lies in, as the table sees them, and its own: a link
  // to one of them (or to a directory holding one) would lead back into itself.
  std::vector<std::vector<std::string>> chain;
};

// The pattern or path as the matcher compares them: UTF-16 with "/" separators, each unit
// in the case Windows compares names in; false for text that is not UTF-8.
bool matchingKey(const std::string& text, std::u16string* key) {
  std::u16string units;
  if (!utf8ToUtf16(text, &units)) return false;
  std::replace(units.begin(), units.end(), u'\\', u'/');
  *key = caseInsensitiveKey(units);
  return true;
}

// Whether path from at matches pattern from p. The patterns are short: plain backtracking.
bool globMatches(std::u16string_view pattern, size_t p, std::u16string_view path, size_t at) {
  while (p < pattern.size()) {
    if (pattern.compare(p, 2, u"**") == 0) {
      size_t rest = p + 2;
      if (rest < pattern.size() && pattern[rest] == u'/') {
        // "**/": none or any number of whole directories.
        rest++;
        if (globMatches(pattern, rest, path, at)) return true;
        for (size_t k = at; k < path.size(); k++) {
          if (path[k] == u'/' && globMatches(pattern, rest, path, k + 1)) return true;
        }
        return false;
      }
      for (size_t k = at; k <= path.size(); k++) {
        if (globMatches(pattern, rest, path, k)) return true;
      }
      return false;
    }
    char16_t unit = pattern[p];
    if (unit == u'*') {
      for (size_t k = at; k <= path.size(); k++) {
        if (globMatches(pattern, p + 1, path, k)) return true;
        if (k < path.size() && path[k] == u'/') break;
      }
      return false;
    }
    if (at == path.size() || (unit == u'?' ? path[at] == u'/' : path[at] != unit)) return false;
    p++;
    at++;
  }
  return at == path.size();
}

// The host's own separator: messages of the Windows tool name paths as Windows writes them.
constexpr char kHostSeparator = static_cast<char>(fs::path::preferred_separator);

std::string joinHostPath(const fs::path& root, const std::vector<std::string>& components,
                         size_t count) {
  std::string path = root.string();
  for (size_t i = 0; i < count; i++) {
    if (!path.empty() && path.back() != '/' && path.back() != kHostSeparator) path += kHostSeparator;
    path += components[i];
  }
  return printableHostName(path);
}

// Opens the first count components below rootFd, never following a symbolic link; the last
// one as leaf says.
PackResult openBelow(const UniqueFd& rootFd, const fs::path& root, const std::vector<std::string>& components,
                     size_t count, NoFollowLeaf leaf, UniqueFd* result) {
  return openNoFollow(rootFd, components, count, leaf, [&](const NoFollowStop& stop) -> PackResult {
    std::string path = inQuotes(joinHostPath(root, components, stop.component + 1));
    if (stop.reason == SystemCause::Link) {
      return refused(path + " is a symbolic link; braxel-pack does not follow links: "
                     "replace it with a copy of its target");
    }
    if (stop.reason == SystemCause::AccessDenied) {
      return refused(path + " cannot be read (" + stop.systemText +
                     "); make it readable or move it out of the application directory");
    }
    return systemError("cannot open " + path + ": " + stop.systemText);
  }, result);
}

PackResult openRoot(const fs::path& root, UniqueFd* fd) {
  if (PackResult failure = openDirectoryPath(root, fd)) {
    if (failure->cause == SystemCause::Missing || failure->cause == SystemCause::NotADirectory) {
      return refused(inQuotes(root.string()) +
                     " is not a directory; name the application directory to pack");
    }
    return systemError("cannot open " + inQuotes(root.string()) + ": " + failure->message);
  }
  return std::nullopt;
}

// The names in the directory, sorted by their bytes so that the scan, and with it the first
// refusal it reports, does not depend on the order the file system lists them in.
PackResult listDirectory(const UniqueFd& directory, const std::string& hostPath, std::vector<std::string>* names) {
  if (PackResult failure = listEntries(directory, names)) {
    return systemError("cannot list " + inQuotes(hostPath) + ": " + failure->message);
  }
  std::sort(names->begin(), names->end());
  return std::nullopt;
}

PackResult checkNameLength(const std::u16string& name, const std::string& hostPath) {
  if (name.size() > kMaxNameUnits) {
    return refused(inQuotes(hostPath) + " gives a name of " + std::to_string(name.size()) +
                   " UTF-16 units below the application directory; the launcher takes at most " +
                   "4,095: shorten the path");
  }
  return std::nullopt;
}

// Whether the entry at table name (a relative path with "\\" separators) is left out.
bool isExcluded(const TreeRules& rules, const std::u16string& name) {
  for (const std::string& pattern : rules.excludes) {
    if (matchesExclude(pattern, utf16ToUtf8(name))) return true;
  }
  return false;
}

// The real path, below the application directory, of what the link at host path link points
// to, as components (none: the application directory itself); refuses a link that points
// outside the application directory (whose real path is realRoot) or nowhere.
PackResult resolveLink(const fs::path& realRoot, const fs::path& link, const std::string& shown,
                       std::vector<std::string>* components) {
  std::error_code code;
  fs::path target = fs::canonical(link, code);
  if (code) {
    return refused(inQuotes(shown) + " is a symbolic link that leads nowhere (" + code.message() +
                   "); remove it or leave it out with --exclude");
  }
  fs::path relative = target.lexically_relative(realRoot);
  components->clear();
  for (const fs::path& element : relative) components->push_back(element.u8string());
  if (relative.empty() || components->front() == "..") {
    return refused(inQuotes(shown) + " is a symbolic link to " + inQuotes(target.u8string()) +
                   ", outside the application directory; braxel-pack follows only links that stay inside it: "
                   "copy its target into the application directory or leave it out with --exclude");
  }
  if (relative == ".") components->clear();
  return std::nullopt;
}

// Whether the directory at real path target is or holds one of the directories of chain.
bool leadsBack(const std::vector<std::string>& target, const std::vector<std::vector<std::string>>& chain) {
  for (const std::vector<std::string>& directory : chain) {
    if (target.size() <= directory.size() && std::equal(target.begin(), target.end(), directory.begin())) return true;
  }
  return false;
}

}  // namespace

bool matchesExclude(const std::string& pattern, const std::string& path) {
  std::u16string patternKey, pathKey;
  if (!matchingKey(pattern, &patternKey) || !matchingKey(path, &pathKey)) return false;
  while (!patternKey.empty() && patternKey.back() == u'/') patternKey.pop_back();  // "dir/" names dir
  return globMatches(patternKey, 0, pathKey, 0);
}

PackResult tableNameOfOption(const char* option, const std::string& text, std::u16string* name) {
  std::u16string wide;
  if (!utf8ToUtf16(text, &wide)) {
    return refused(std::string(option) + " " + inQuotes(text) + " is not valid UTF-8");
  }
  const std::string relative = "; name the file by its path relative to the application directory";
  if (!wide.empty() && (wide[0] == u'/' || wide[0] == u'\\' || (wide.size() >= 2 && wide[1] == u':'))) {
    return refused(std::string(option) + " " + inQuotes(text) + " is an absolute path" + relative);
  }
  name->clear();
  size_t start = 0;
  while (start <= wide.size()) {
    size_t end = wide.find_first_of(u"/\\", start);
    if (end == std::u16string::npos) end = wide.size();
    std::u16string_view component(wide.data() + start, end - start);
    // "./bin/tool.exe" names what "bin/tool.exe" names; only a '.' that stands alone is refused.
    if (component == u"." && end < wide.size()) {
      start = end + 1;
      continue;
    }
    if (PackResult failure = checkWindowsComponent(component)) {
      return refused(std::string(option) + " " + inQuotes(text) + " " + failure->message + relative);
    }
    if (!name->empty()) *name += u'\\';
    *name += component;
    start = end + 1;
  }
  return std::nullopt;
}

PackResult checkCaseCollisions(const ApplicationTree& tree) {
  NameSet names;
  for (size_t index = 0; index < tree.files.size(); index++) {
    const PackedFile& file = tree.files[index];
    if (std::optional<NameClash> clash = names.add(splitTableName(file.name), index)) {
      const PackedFile& other = tree.files[clash->earlier];
      return refused(inQuotes(joinHostPath(tree.root, other.hostComponents, clash->depth)) + " and " +
                     inQuotes(joinHostPath(tree.root, file.hostComponents, clash->depth)) +
                     " differ only in letter case and would overwrite each other on Windows; "
                     "rename one of them");
    }
  }
  return std::nullopt;
}

namespace {

// A name of the form of a generated short name ("PROGRA~1.TXT") could be the alias that Windows
// gave another entry of the same directory; creating it would then open and overwrite that
// entry instead. Refused wherever the directory holds a name that gets an alias.
PackResult checkShortNameAliases(const fs::path& root, const std::vector<std::string>& directory,
                                 const std::vector<std::string>& entries,
                                 const std::vector<std::u16string>& names) {
  std::optional<ShortNameClash> clash = findShortNameClash(names);
  if (!clash) return std::nullopt;
  std::vector<std::string> path = directory, other = directory;
  path.push_back(entries[clash->form]);
  other.push_back(entries[clash->aliased]);
  return refused(inQuotes(joinHostPath(root, path, path.size())) +
                 " has the form of a Windows short (8.3) name, which " +
                 inQuotes(joinHostPath(root, other, other.size())) +
                 " in the same directory may get as its alias; the one would overwrite the "
                 "other: rename it");
}

}  // namespace

std::string howToNameFile(const ApplicationTree& tree, const std::u16string& name, const char* option) {
  std::u16string key = caseInsensitiveKey(name);
  for (const PackedFile& file : tree.files) {
    if (!file.inMemory && caseInsensitiveKey(file.name) == key) {
      return inQuotes(hostPathOf(tree, file)) + " is, in other letter case: name it with " + option +
             " as it is written there";
    }
  }
  return std::string("name it with ") + option + ", relative to the application directory";
}

std::string hostPathOf(const ApplicationTree& tree, const PackedFile& file) {
  if (file.inMemory) return printableHostName(file.contentSource);
  return joinHostPath(tree.root, file.hostComponents, file.hostComponents.size());
}

PackResult openPackedFile(const ApplicationTree& tree, const PackedFile& file, UniqueFd* fd) {
  UniqueFd root;
  if (PackResult failure = openRoot(tree.root, &root)) return failure;
  // Non-blocking, so that a FIFO put in place since the scan cannot hang the open.
  UniqueFd opened;
  if (PackResult failure = openBelow(root, tree.root, file.hostComponents, file.hostComponents.size(),
                                     NoFollowLeaf::File, &opened)) {
    return failure;
  }
  if (PackResult failure = settleRegularFile(opened)) {
    return systemError(inQuotes(hostPathOf(tree, file)) + " is no longer a regular file");
  }
  *fd = std::move(opened);
  return std::nullopt;
}

PackResult scanApplicationFiles(const fs::path& root, ApplicationTree* tree, const TreeRules& rules) {
  tree->root = root;
  tree->files.clear();
  tree->emptyDirectories.clear();
  tree->followedLinks.clear();
  UniqueFd rootFd;
  if (PackResult failure = openRoot(root, &rootFd)) return failure;
  fs::path realRoot;
  if (rules.followLinks) {
    std::error_code code;
    realRoot = fs::canonical(root, code);
    if (code) return systemError("cannot resolve " + inQuotes(root.string()) + ": " + code.message());
  }

  std::vector<PendingDirectory> pending(1);
  pending.front().chain = {{}};
  while (!pending.empty()) {
    PendingDirectory directory = std::move(pending.back());
    pending.pop_back();
    const std::vector<std::string>& components = directory.hostComponents;
    std::string directoryPath = joinHostPath(root, components, components.size());
    UniqueFd directoryFd;
    if (PackResult failure = openBelow(rootFd, root, components, components.size(), NoFollowLeaf::Directory,
                                       &directoryFd)) {
      return failure;
    }
    std::vector<std::string> entries;
    if (PackResult failure = listDirectory(directoryFd, directoryPath, &entries)) return failure;
    if (entries.empty() && !components.empty()) {
      tree->emptyDirectories.push_back(directoryPath);
    }
    std::vector<PendingDirectory> subdirectories;
    std::vector<std::string> keptEntries;
    std::vector<std::u16string> components16;
    for (const std::string& entry : entries) {
      std::vector<std::string> entryComponents = components;
      entryComponents.push_back(entry);
      std::string hostPath = joinHostPath(root, entryComponents, entryComponents.size());
      std::u16string component;
      if (!utf8ToUtf16(entry, &component)) {
        return refused(inQuotes(hostPath) + " has a name that is not valid UTF-8; rename it");
      }
      std::u16string name = directory.name.empty() ? component : directory.name + u'\\' + component;
      if (isExcluded(rules, name)) continue;
      if (PackResult failure = checkWindowsComponent(component)) {
        return refused(inQuotes(hostPath) + " " + failure->message + "; rename it");
      }
      keptEntries.push_back(entry);
      components16.push_back(component);
      if (PackResult failure = checkNameLength(name, hostPath)) return failure;
      EntryStatus status;
      if (PackResult failure = inspectEntry(directoryFd, entry, &status)) {
        return systemError("cannot inspect " + inQuotes(hostPath) + ": " + failure->message);
      }
      if (status.kind == EntryStatus::Link) {
        if (!rules.followLinks) {
          return refused(inQuotes(hostPath) + " is a symbolic link; braxel-pack follows links only when told: "
                         "pack with --links follow, leave it out with --exclude, or replace it with a copy of its "
                         "target");
        }
        // What it points to takes its place under the link's name: a directory walked, a file
        // read from where it is.
        fs::path linkPath = root;
        for (const std::string& part : entryComponents) linkPath /= part;
        std::vector<std::string> target;
        if (PackResult failure = resolveLink(realRoot, linkPath, hostPath, &target)) return failure;
        if (target.empty() || leadsBack(target, directory.chain)) {
          return refused(inQuotes(hostPath) + " is a symbolic link to a directory that holds it, a loop; "
                         "remove it or leave it out with --exclude");
        }
        tree->followedLinks.push_back(entryComponents);
        std::string targetPath = joinHostPath(root, target, target.size());
        UniqueFd targetDirectory;
        if (PackResult failure = openBelow(rootFd, root, target, target.size() - 1, NoFollowLeaf::Directory,
                                           &targetDirectory)) {
          return failure;
        }
        if (PackResult failure = inspectEntry(targetDirectory, target.back(), &status)) {
          return systemError("cannot inspect " + inQuotes(targetPath) + ": " + failure->message);
        }
        if (status.kind == EntryStatus::Link) return systemError(inQuotes(hostPath) + " changed while it was read");
        if (status.kind == EntryStatus::File) {
          if (PackResult failure = checkReadable(targetDirectory, target.back())) {
            return refused(inQuotes(targetPath) + " cannot be read (" + failure->message +
                           "); make it readable or move it out of the application directory");
          }
        }
        entryComponents = std::move(target);
      }
      if (status.kind == EntryStatus::Directory) {
        std::vector<std::vector<std::string>> chain = directory.chain;
        chain.push_back(entryComponents);
        subdirectories.push_back({std::move(entryComponents), std::move(name), std::move(chain)});
      } else if (status.kind == EntryStatus::File) {
        if (PackResult failure = checkReadable(directoryFd, entry)) {
          return refused(inQuotes(hostPath) + " cannot be read (" + failure->message +
                         "); make it readable or move it out of the application directory");
        }
        PackedFile file;
        file.name = std::move(name);
        file.hostComponents = std::move(entryComponents);
        file.size = status.size;
        tree->files.push_back(std::move(file));
      } else {
        return refused(inQuotes(hostPath) + " is neither a regular file nor a directory "
                       "(a device, FIFO or socket); remove it from the application directory");
      }
    }
    if (PackResult failure = checkShortNameAliases(root, components, keptEntries, components16)) {
      return failure;
    }
    // Depth first, in name order.
    pending.insert(pending.end(), std::make_move_iterator(subdirectories.rbegin()),
                   std::make_move_iterator(subdirectories.rend()));
  }

  if (tree->files.empty()) {
    return refused(inQuotes(root.string()) +
                   " holds no files; there is nothing to pack");
  }
  return std::nullopt;
}

PackResult scanApplication(const fs::path& root, const std::string& mainName, ApplicationTree* tree,
                           const TreeRules& rules) {
  std::u16string mainTableName;
  if (PackResult failure = tableNameOfOption("--main", mainName, &mainTableName)) return failure;
  if (PackResult failure = scanApplicationFiles(root, tree, rules)) return failure;
  auto main = std::find_if(tree->files.begin(), tree->files.end(),
                           [&](const PackedFile& file) { return file.name == mainTableName; });
  if (main == tree->files.end()) {
    std::string shown = utf16ToUtf8(mainTableName);
    std::replace(shown.begin(), shown.end(), '\\', kHostSeparator);
    return refused("the main module " + inQuotes(joinHostPath(root, {shown}, 1)) +
                   " is not a file in the application directory; " + howToNameFile(*tree, mainTableName, "--main"));
  }
  std::iter_swap(tree->files.begin(), main);
  std::sort(tree->files.begin() + 1, tree->files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.name < b.name; });
  if (PackResult failure = checkCaseCollisions(*tree)) return failure;

  const PackedFile& mainFile = tree->files.front();
  UniqueFd mainFd;
  if (PackResult failure = openPackedFile(*tree, mainFile, &mainFd)) return failure;
  if (PackResult failure = checkMainModuleImage(mainFd.get())) {
    return refused("the main module " + inQuotes(hostPathOf(*tree, mainFile)) + " " + failure->message);
  }
  return std::nullopt;
}
