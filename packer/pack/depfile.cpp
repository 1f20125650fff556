#include "packer/pack/depfile.h"

#include <set>

#include "packer/host/output_file.h"

namespace fs = std::filesystem;

namespace {

// Make's and Ninja's depfile syntax: a space, '#' and '\' before a space are escaped with a
// backslash, '$' is doubled.
PackResult escapePath(const std::string& path, std::string* escaped) {
  escaped->clear();
  for (size_t i = 0; i < path.size(); i++) {
    char c = path[i];
    if (c == '\n' || c == '\r') {
      return refused(inQuotes(path) + " holds a line break, which a dependency file cannot "
                     "carry; rename it or leave out --depfile");
    }
    if (c == ' ' || c == '#') {
      // Backslashes right before an escaped space are doubled too.
      for (size_t k = i; k > 0 && path[k - 1] == '\\'; k--) escaped->push_back('\\');
      escaped->push_back('\\');
    } else if (c == '$') {
      escaped->push_back('$');
    }
    escaped->push_back(c);
  }
  return std::nullopt;
}

}  // namespace

PackResult dependencyFileText(const fs::path& output, const ApplicationTree& tree, std::string* text) {
  fs::path root = fs::absolute(tree.root).lexically_normal();
  if (!root.has_filename() && root != root.root_path()) root = root.parent_path();  // "app/" names app
  std::set<std::string> directories = {root.string()};
  std::vector<std::string> files;
  for (const PackedFile& file : tree.files) {
    if (file.inMemory) continue;  // not below the application directory
    fs::path path = root;
    for (size_t i = 0; i < file.hostComponents.size(); i++) {
      path /= file.hostComponents[i];
      if (i + 1 < file.hostComponents.size()) directories.insert(path.string());
    }
    files.push_back(path.string());
  }
  // A link that was followed is a dependency too: pointed elsewhere, it packs other bytes.
  for (const std::vector<std::string>& link : tree.followedLinks) {
    fs::path path = root;
    for (const std::string& component : link) path /= component;
    files.push_back(path.string());
    directories.insert(path.parent_path().string());
  }
  std::string escaped;
  if (PackResult failure = escapePath(fs::absolute(output).lexically_normal().string(), &escaped)) return failure;
  *text = escaped + ":";
  for (const std::set<std::string>::value_type& directory : directories) files.push_back(directory);
  for (const std::string& path : files) {
    if (PackResult failure = escapePath(path, &escaped)) return failure;
    *text += " \\\n  " + escaped;
  }
  *text += "\n";
  return std::nullopt;
}

PackResult writeDependencyFile(const fs::path& depfile, const fs::path& output, const ApplicationTree& tree) {
  std::string text;
  if (PackResult failure = dependencyFileText(output, tree, &text)) return failure;
  PendingOutput file;
  if (PackResult failure = file.create(depfile)) return failure;
  if (PackResult failure = file.write(text)) return failure;
  return file.commit();
}
