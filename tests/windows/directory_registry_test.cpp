// The directory registry (attached/directory_registry.h): each directory created once and then
// found in the registry, missing ancestors created from the top down, a registry that is full,
// the profile directory learnt only when a climb needs it, very deep paths.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "attached/directory_registry.h"
#include "attached/file_extraction.h"
#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

int recordedCount(const fs::path& directory) {
  int count = 0;
  const DirectoryRegistry& registry = g_launchState.directoryRegistry;
  for (int32_t i = 0; i < registry.count; i++) {
    count += directory.wstring() == registry.entries[i];
  }
  return count;
}

TEST(DirectoryRegistryTest, NestedDirectoriesAreCreatedOnceAndThenFoundInTheRegistry) {
  std::vector<TableRecord> entries;
  for (char16_t i = u'1'; i <= u'5'; i++) entries.push_back({0, 1, std::u16string(u"a\\b\\c\\f") + i});
  entries.push_back({LastEntry, 1, u"top"});
  std::string data = attachedDataOf(entries, FrameBuilder().raw("123456").finish());
  TemporaryDirectory temp(L"extraction_nested");
  fs::path run = temp.path() / "run";
  prepareExtraction(data, run);
  ASSERT_EQ(extractFilesOrAbort(), ExtractionOutcome::Complete);
  releaseRunMarker(true);  // as the run's end does, so that the test's directory can go

  for (const fs::path& directory : {run, run / "a", run / "a" / "b", run / "a" / "b" / "c"}) {
    EXPECT_TRUE(fs::is_directory(directory)) << directory;
    EXPECT_EQ(recordedCount(directory), 1) << directory;
  }
  EXPECT_EQ(readWholeFile(run / "a" / "b" / "c" / "f5"), "5");
  EXPECT_EQ(readWholeFile(run / "top"), "6");
  // The climbs from a\b\c end at the extraction directory: no profile directory (no SHELL32).
  EXPECT_EQ(g_launchState.directoryRegistry.home, nullptr);
}

TEST(DirectoryRegistryTest, RecordedPathsAndDrivesNeedNoSystemCall) {
  resetExtractionState();
  TemporaryDirectory temp(L"extraction_recorded");
  fs::path directory = temp.path() / "known";
  ASSERT_TRUE(ensureDirectory(directory.wstring().c_str()));
  ASSERT_TRUE(fs::is_directory(directory));
  int32_t count = g_launchState.directoryRegistry.count;

  // Removed behind the registry's back: a lookup that reached the file system would make it again.
  fs::remove(directory);
  EXPECT_TRUE(ensureDirectory(directory.wstring().c_str()));
  EXPECT_FALSE(fs::exists(directory));
  // A drive designator is taken to exist, and is not recorded (there is no drive Q: here).
  EXPECT_TRUE(ensureDirectory(L"Q:"));
  EXPECT_EQ(g_launchState.directoryRegistry.count, count);
  // Anything longer than a designator goes to the system.
  EXPECT_FALSE(ensureDirectory(L"Q:\\x"));
}

TEST(DirectoryRegistryTest, AFullRegistryStillCreatesAndFindsDirectories) {
  resetExtractionState();
  TemporaryDirectory temp(L"extraction_full");
  std::vector<fs::path> directories;
  for (int i = 0; i < 1100; i++) {
    directories.push_back(temp.path() / ("d" + std::to_string(i)));
    ASSERT_TRUE(ensureDirectory(directories.back().wstring().c_str())) << i;
  }
  for (const fs::path& directory : directories) ASSERT_TRUE(fs::is_directory(directory)) << directory;
  // The profile directory is kept apart from the entries, so all 1,024 are ours.
  EXPECT_EQ(g_launchState.directoryRegistry.count, kDirectoryRegistryCapacity);
  EXPECT_EQ(recordedCount(directories[1023]), 1);
  EXPECT_EQ(recordedCount(directories[1024]), 0);
  // An unrecorded directory goes to CreateDirectoryW every time: present is fine, missing is made.
  EXPECT_TRUE(ensureDirectory(directories[1050].wstring().c_str()));
  fs::remove(directories[1099]);
  EXPECT_TRUE(ensureDirectory(directories[1099].wstring().c_str()));
  EXPECT_TRUE(fs::is_directory(directories[1099]));
}

TEST(DirectoryRegistryTest, MissingAncestorsOfTheExtractionDirectoryAreCreatedTopDown) {
  std::string data = attachedDataOf({{LastEntry, 2, u"sub\\f"}}, FrameBuilder().raw("ok").finish());
  TemporaryDirectory temp(L"extraction_ancestors");
  fs::path run = temp.path() / "m1" / "m2" / "m3" / "run";
  prepareExtraction(data, run);
  ASSERT_EQ(extractFilesOrAbort(), ExtractionOutcome::Complete);
  releaseRunMarker(true);  // as the run's end does, so that the test's directory can go
  EXPECT_EQ(readWholeFile(run / "sub" / "f"), "ok");
  EXPECT_EQ(recordedCount(temp.path() / "m1"), 1);
  EXPECT_EQ(recordedCount(temp.path() / "m1" / "m2" / "m3"), 1);
}

// The profile directory as "{HOME}" gives it: what SHGetFolderPathW says, without a trailing
// backslash.
fs::path profileDirectory() {
  wchar_t path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  std::wstring home = path;
  while (!home.empty() && home.back() == L'\\') home.pop_back();
  return home;
}

// Expanding "{HOME}" loads SHELL32 with user32 and COM: a start whose extraction base exists
// must not pay for it. Only a climb that has to go above the base learns the profile
// directory, and from then on stops there: the profile directory is never created, nor even
// asked about (what CreateDirectoryW finds is recorded, so asking would record it).
TEST(DirectoryRegistryTest, OnlyAClimbAboveTheBaseLearnsTheProfileDirectoryAndStopsThere) {
  resetExtractionState();
  TemporaryDirectory temp(L"extraction_home");
  ensureParentDirectory((temp.path() / "run").wstring().c_str());
  ensureParentDirectory((temp.path() / "run" / "file").wstring().c_str());
  EXPECT_EQ(g_launchState.directoryRegistry.home, nullptr) << "the first level existed or could be made";
  EXPECT_TRUE(fs::is_directory(temp.path() / "run"));

  const fs::path home = profileDirectory();
  const fs::path top = home / ("braxel_extraction_home_" + std::to_string(GetCurrentProcessId()));
  forceRemoveTree(top.wstring());
  ensureParentDirectory((top / "m2" / "run").wstring().c_str());
  ASSERT_NE(g_launchState.directoryRegistry.home, nullptr);
  EXPECT_EQ(home.wstring(), g_launchState.directoryRegistry.home);
  EXPECT_TRUE(fs::is_directory(top / "m2"));
  EXPECT_EQ(recordedCount(top), 1);
  EXPECT_EQ(recordedCount(home), 0) << "the climb reached the file system at the profile directory";
  EXPECT_EQ(recordedCount(home.parent_path()), 0);
  forceRemoveTree(top.wstring());
}

DWORD WINAPI ensureParentOnThread(void* path) {
  ensureParentDirectory(static_cast<const wchar_t*>(path));
  return 0;
}

TEST(DirectoryRegistryTest, AVeryDeepMissingPathIsCreatedWithoutRecursion) {
  resetExtractionState();
  TemporaryDirectory temp(L"extraction_deep");
  std::wstring deep = temp.path().wstring();
  for (int level = 0; level < 250; level++) deep += L"\\a";
  std::wstring file = deep + L"\\file";
  // A 64 KiB stack: one 4,096-unit path buffer per missing level would overflow it after a
  // few levels, so this fails for anything but a climb in constant stack space. (The climb is
  // linear in the levels; Wine resolves each level's path component by component, which makes
  // the full depth of some 2,000 levels take minutes, so the depth here is smaller.)
  HANDLE thread = CreateThread(nullptr, 64 * 1024, ensureParentOnThread, file.data(),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(fs::is_directory(deep));
  // Every level was made once, from the top down.
  EXPECT_EQ(recordedCount(temp.path() / "a"), 1);
  EXPECT_EQ(recordedCount(deep), 1);
}

}  // namespace
