/*
 * Gives tests a scratch directory and the tree walk and removal behind it. Constructor and
 * destructor both call forceRemoveTree, which deletes what listTree finds; the walk keeps a list
 * of pending directories instead of recursing.
 */
#include "tests/windows/support/temporary_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

TemporaryDirectory::TemporaryDirectory(const std::wstring& name) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  wchar_t longTemp[4096];
  GetLongPathNameW(temp, longTemp, 4096);
  path_ = std::wstring(longTemp) + L"braxel_" + name + L"_" + std::to_wstring(GetCurrentProcessId());
  forceRemoveTree(path_.wstring());
  EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << path_.string();
}

TemporaryDirectory::~TemporaryDirectory() { forceRemoveTree(path_.wstring()); }

std::vector<std::wstring> listTree(const std::wstring& root) {
  std::vector<std::wstring> found;
  // Entries are relative to root, and the empty string stands for root itself.
  std::vector<std::wstring> pending = {L""};
  while (!pending.empty()) {
    std::wstring relative = pending.back();
    pending.pop_back();
    std::wstring directory = relative.empty() ? root : root + L"\\" + relative;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = relative.empty() ? name : relative + L"\\" + name;
      found.push_back(child);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        pending.push_back(child);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void forceRemoveTree(const std::wstring& root) {
  std::vector<std::wstring> paths = listTree(root);
  // A path is always longer than that of the directory holding it, so sorting by length, longest
  // first, empties directories before their own turn comes.
  std::sort(paths.begin(), paths.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& relative : paths) {
    std::wstring path = root + L"\\" + relative;
    // Clears the read-only attribute, which would make the deletion fail.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // DeleteFileW refuses directories, so its failure leads to RemoveDirectoryW, which also
    // removes a directory link without touching its target.
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
  }
  RemoveDirectoryW(root.c_str());
}
