// The removal of the extraction directory against real trees in the Wine user's temporary
// directory: what goes, what stays, how often it is tried, and where the path bounds end the
// process.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child/directory_removal.h"
#include "tests/windows/support/process_runner.h"

namespace {

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Every path below root (relative, with backslashes), found without recursion so that trees as
// deep as the path limit allows can be listed on the test's own stack.
std::vector<std::wstring> listTree(const std::wstring& root) {
  std::vector<std::wstring> found;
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

// Removes root and everything below it, read-only files included, whatever the code under test
// left behind. Deepest paths first, so no recursion is needed.
void forceRemoveTree(const std::wstring& root) {
  std::vector<std::wstring> paths = listTree(root);
  std::sort(paths.begin(), paths.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& relative : paths) {
    std::wstring path = root + L"\\" + relative;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(path.c_str())) RemoveDirectoryW(path.c_str());
  }
  RemoveDirectoryW(root.c_str());
}

// A fresh, empty directory in the temporary directory, removed with all it holds afterwards.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::wstring& name) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp) + L"braxel_removal_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
    forceRemoveTree(path_);
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr)) << narrow(path_);
  }
  ~ScratchDirectory() { forceRemoveTree(path_); }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// Tree entries: "d:a\b" a directory, "f:a\x" a file, "r:a\x" a read-only file, in order.
void makeTree(const std::wstring& root, const std::vector<std::wstring>& entries) {
  for (const std::wstring& entry : entries) {
    std::wstring path = root + L"\\" + entry.substr(2);
    if (entry[0] == L'd') {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << narrow(path);
      continue;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << narrow(path);
    DWORD written = 0;
    WriteFile(file, "contents", 8, &written, nullptr);
    CloseHandle(file);
    if (entry[0] == L'r') {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << narrow(path);
    }
  }
}

struct TreeCase {
  const char* name;
  std::vector<std::wstring> tree;
  std::wstring target;                  // what is removed, relative to the scratch directory
  bool removed;                         // removeDirectoryTree's result
  std::vector<std::wstring> remaining;  // what is left of the tree afterwards, sorted
  uint32_t attempts;                    // removeDirectoryWithRetries on a fresh copy of the tree
};

TEST(DirectoryRemovalTest, RemovesEachKindOfTree) {
  const std::vector<std::wstring> nested = {
      L"d:top", L"d:top\\a", L"d:top\\a\\b", L"d:top\\a\\b\\c", L"f:top\\a\\b\\c\\deep.bin",
      L"f:top\\a\\b\\one", L"f:top\\a\\two", L"d:top\\empty", L"f:top\\three"};
  const TreeCase cases[] = {
      {"missing path", {L"f:other"}, L"absent", true, {L"other"}, 1},
      {"plain file", {L"f:plain.txt", L"f:other"}, L"plain.txt", true, {L"other"}, 1},
      {"nested directories", nested, L"top", true, {}, 1},
      {"empty directory", {L"d:top"}, L"top", true, {}, 1},
      // Only the read-only file and the directories on its way stay; nothing else survives the
      // first attempt, and every attempt fails.
      {"read-only file",
       {L"d:top", L"d:top\\keep", L"d:top\\keep\\inner", L"r:top\\keep\\inner\\locked.txt",
        L"f:top\\keep\\inner\\loose.txt", L"f:top\\keep\\sibling", L"d:top\\gone", L"f:top\\gone\\x",
        L"f:top\\y"},
       L"top", false, {L"top", L"top\\keep", L"top\\keep\\inner", L"top\\keep\\inner\\locked.txt"}, 20},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScratchDirectory scratch(L"tree");
      makeTree(scratch.path(), c.tree);
      EXPECT_EQ(removeDirectoryTree((scratch.path() + L"\\" + c.target).c_str()), c.removed);
      EXPECT_EQ(listTree(scratch.path()), c.remaining);
    }
    {
      ScratchDirectory scratch(L"retry");
      makeTree(scratch.path(), c.tree);
      RemovalOutcome outcome = removeDirectoryWithRetries((scratch.path() + L"\\" + c.target).c_str());
      EXPECT_EQ(outcome.attempts, c.attempts);
      EXPECT_EQ(outcome.removed, c.removed);
      EXPECT_EQ(listTree(scratch.path()), c.remaining);
    }
  }
}

// A file held open without delete sharing (as the extraction holds the file it writes) makes
// attempts fail until it is closed; the retry then finishes the job.
TEST(DirectoryRemovalTest, RetrySucceedsOnceAnOpenFileIsClosed) {
  ScratchDirectory scratch(L"held");
  makeTree(scratch.path(), {L"d:top", L"f:top\\held.bin", L"f:top\\other"});
  std::wstring held = scratch.path() + L"\\top\\held.bin";
  HANDLE file = CreateFileW(held.c_str(), GENERIC_WRITE, 0 /* no sharing at all */, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(removeDirectoryTree((scratch.path() + L"\\top").c_str()));
  EXPECT_EQ(listTree(scratch.path()), (std::vector<std::wstring>{L"top", L"top\\held.bin"}));
  CloseHandle(file);
  RemovalOutcome outcome = removeDirectoryWithRetries((scratch.path() + L"\\top").c_str());
  EXPECT_TRUE(outcome.removed);
  EXPECT_EQ(outcome.attempts, 1u);
  EXPECT_EQ(listTree(scratch.path()), std::vector<std::wstring>{});
}

// The path of an existing directory, spelled with "\." steps so that it has exactly length
// characters; the system folds the steps away, the removal counts every character. Wine 8.0
// cannot create a real directory this long: it maps every path into its prefix's dosdevices
// directory and fails once that Unix path passes 4,095 bytes (the deepest real tree is tested
// in tests/host/cleanup_removal_test.cpp).
std::wstring spelledWithLength(const std::wstring& directory, const std::wstring& leaf, size_t length) {
  std::wstring path = directory;
  while (path.size() + 2 + 1 + leaf.size() <= length) path += L"\\.";
  path += L"\\" + leaf;
  return path;
}

struct BoundCase {
  const char* name;
  size_t length;           // of the directory path handed to the removal
  const wchar_t* content;  // name of a file inside that directory, or empty for none
  uint32_t exitCode;       // 0: returned normally; 3: ended abnormally
  std::string output;
  bool directoryRemains;
};

TEST(DirectoryRemovalTest, PathBoundsEndTheProcessAbnormally) {
  const BoundCase cases[] = {
      // "\*" still fits behind 4,093 characters, and "\x" makes an entry path of 4,095.
      {"directory of 4,093 with a one-letter entry", 4093, L"x", 0, "true\r\n", false},
      {"empty directory of 4,093", 4093, L"", 0, "true\r\n", false},
      // An entry path of 4,096 characters does not fit.
      {"directory of 4,093 with a two-letter entry", 4093, L"xy", 3, "", true},
      {"directory of 4,094", 4094, L"", 3, "", true},
      {"directory of 4,095", 4095, L"", 3, "", true},
  };
  std::wstring probe = testProgramPath(L"removal_probe.exe");
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch(L"bounds");
    // The leaf's length makes the parity of the spelled length come out right.
    std::wstring leaf = (c.length - scratch.path().size() - 1) % 2 == 1 ? L"t" : L"tt";
    std::wstring path = spelledWithLength(scratch.path(), leaf, c.length);
    ASSERT_EQ(path.size(), c.length);
    std::wstring real = scratch.path() + L"\\" + leaf;
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    if (*c.content) makeTree(real, {std::wstring(L"f:") + c.content});
    ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << "the system folds the steps away";
    RunResult result = runProcess(probe, L"\"" + probe + L"\" \"" + path + L"\"");
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(GetFileAttributesW(real.c_str()) != INVALID_FILE_ATTRIBUTES, c.directoryRemains);
  }
}

}  // namespace
