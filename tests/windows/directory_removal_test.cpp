// The removal of the extraction directory against real trees in the Wine user's temporary
// directory: what goes, what stays, how often it is tried, and where the path bounds end the
// process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "child/directory_removal.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace {


// Tree entries: "d:a\b" a directory, "f:a\x" a file, "r:a\x" a read-only file, in order.
void makeTree(const std::wstring& root, const std::vector<std::wstring>& entries) {
  for (const std::wstring& entry : entries) {
    std::wstring path = root + L"\\" + entry.substr(2);
    if (entry[0] == L'd') {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << utf8Of(path);
      continue;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8Of(path);
    DWORD written = 0;
    WriteFile(file, "contents", 8, &written, nullptr);
    CloseHandle(file);
    if (entry[0] == L'r') {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY)) << utf8Of(path);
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
      TemporaryDirectory scratch(L"removal_tree");
      const std::wstring root = scratch.path().wstring();
      makeTree(root, c.tree);
      EXPECT_EQ(removeDirectoryTree((root + L"\\" + c.target).c_str()), c.removed);
      EXPECT_EQ(listTree(root), c.remaining);
    }
    {
      TemporaryDirectory scratch(L"removal_retry");
      const std::wstring root = scratch.path().wstring();
      makeTree(root, c.tree);
      RemovalOutcome outcome = removeDirectoryWithRetries((root + L"\\" + c.target).c_str());
      EXPECT_EQ(outcome.attempts, c.attempts);
      EXPECT_EQ(outcome.removed, c.removed);
      EXPECT_EQ(listTree(root), c.remaining);
    }
  }
}

// A file held open without delete sharing (as the extraction holds the file it writes) makes
// attempts fail until it is closed; the retry then finishes the job.
TEST(DirectoryRemovalTest, RetrySucceedsOnceAnOpenFileIsClosed) {
  TemporaryDirectory scratch(L"removal_held");
  const std::wstring root = scratch.path().wstring();
  makeTree(root, {L"d:top", L"f:top\\held.bin", L"f:top\\other"});
  std::wstring held = root + L"\\top\\held.bin";
  HANDLE file = CreateFileW(held.c_str(), GENERIC_WRITE, 0 /* no sharing at all */, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(removeDirectoryTree((root + L"\\top").c_str()));
  EXPECT_EQ(listTree(root), (std::vector<std::wstring>{L"top", L"top\\held.bin"}));
  CloseHandle(file);
  RemovalOutcome outcome = removeDirectoryWithRetries((root + L"\\top").c_str());
  EXPECT_TRUE(outcome.removed);
  EXPECT_EQ(outcome.attempts, 1u);
  EXPECT_EQ(listTree(root), std::vector<std::wstring>{});
}

// Two removals of one wide tree at the same time, as the console handler's and the run's: only
// one of them has the helper threads, each takes what the other removed for gone, and both
// report the tree removed within their attempts (one may meet an entry the other is deleting
// and try again); nothing beside the tree goes.
TEST(DirectoryRemovalTest, TwoRemovalsOfOneTreeAtOnceBothSucceed) {
  TemporaryDirectory scratch(L"removal_twice");
  const std::wstring root = scratch.path().wstring();
  std::vector<std::wstring> tree = {L"d:top", L"f:beside"};
  for (int i = 0; i < 16; i++) {
    std::wstring branch = L"top\\b" + std::to_wstring(i);
    for (const wchar_t* entry : {L"d:", L"f:\\one", L"d:\\sub", L"f:\\sub\\two", L"d:\\sub\\deeper",
                                 L"f:\\sub\\deeper\\three", L"f:\\sub\\deeper\\four"}) {
      tree.push_back(std::wstring(entry, 2) + branch + (entry + 2));
    }
  }
  makeTree(root, tree);
  struct Removal {
    std::wstring path;
    RemovalOutcome outcome;
  };
  Removal removals[2] = {{root + L"\\top", {}}, {root + L"\\top", {}}};
  auto remove = [](void* argument) -> DWORD {
    Removal* removal = static_cast<Removal*>(argument);
    removal->outcome = removeDirectoryWithRetries(removal->path.c_str());
    return 0;
  };
  HANDLE threads[2];
  for (int i = 0; i < 2; i++) {
    threads[i] = CreateThread(nullptr, 0, remove, &removals[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  WaitForMultipleObjects(2, threads, TRUE /* all */, INFINITE);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    CloseHandle(threads[i]);
    EXPECT_TRUE(removals[i].outcome.removed);
  }
  EXPECT_EQ(listTree(root), std::vector<std::wstring>{L"beside"});
}

// The path of an existing directory, spelled with "\." steps so that it has exactly length
// characters; the system folds the steps away, the removal counts every character. Wine 8.0
// cannot create a real directory this long: it maps every path into its prefix's dosdevices
// directory and fails once that Unix path passes 4,095 bytes (the deepest real tree is tested
// in tests/host/wine/cleanup_removal_test.cpp).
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
    TemporaryDirectory scratch(L"removal_bounds");
    const std::wstring root = scratch.path().wstring();
    // The leaf's length makes the parity of the spelled length come out right.
    std::wstring leaf = (c.length - root.size() - 1) % 2 == 1 ? L"t" : L"tt";
    std::wstring path = spelledWithLength(root, leaf, c.length);
    ASSERT_EQ(path.size(), c.length);
    std::wstring real = root + L"\\" + leaf;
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
