// Directories that Windows tests make for themselves in the Wine user's temporary directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh, empty directory below the temporary directory (its long form), called
// braxel_<name>_<this process's id>; whatever an earlier run left there is removed first. The
// destructor removes the directory with all it holds, read-only files included.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::wstring& name);
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every path below root (relative, with backslashes), sorted, found without recursion so that
// trees as deep as the path limit allows can be listed on the caller's stack. Links to
// directories are listed but not entered.
std::vector<std::wstring> listTree(const std::wstring& root);

// Removes root and everything below it, read-only files included, whatever the code under test
// left behind. Deepest paths first, so no recursion is needed.
void forceRemoveTree(const std::wstring& root);
