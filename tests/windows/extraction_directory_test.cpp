// Directories during extraction: each created once and then found in the registry, missing
// ancestors created from the top down, a registry that is full, very deep paths, and the
// extraction directory itself, which is always new and private to the user.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "attached/directory_registry.h"
#include "attached/file_extraction.h"
#include "attached/run_marker.h"
#include "attached/private_directory.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/process_runner.h"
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

TEST(ExtractionDirectoryTest, NestedDirectoriesAreCreatedOnceAndThenFoundInTheRegistry) {
  std::vector<TableRecord> entries;
  for (char16_t i = u'1'; i <= u'5'; i++) entries.push_back({0, 1, std::u16string(u"a\\b\\c\\f") + i});
  entries.push_back({LastEntry, 1, u"top"});
  std::string data = attachedDataOf(entries, FrameBuilder().raw("123456").finish());
  TemporaryDirectory temp(L"extraction_nested");
  fs::path run = temp.path() / "run";
  prepareExtraction(data, run);
  ASSERT_EQ(extractFiles(), ExtractionOutcome::Complete);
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

TEST(ExtractionDirectoryTest, RecordedPathsAndDrivesNeedNoSystemCall) {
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

TEST(ExtractionDirectoryTest, AFullRegistryStillCreatesAndFindsDirectories) {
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

TEST(ExtractionDirectoryTest, MissingAncestorsOfTheExtractionDirectoryAreCreatedTopDown) {
  std::string data = attachedDataOf({{LastEntry, 2, u"sub\\f"}}, FrameBuilder().raw("ok").finish());
  TemporaryDirectory temp(L"extraction_ancestors");
  fs::path run = temp.path() / "m1" / "m2" / "m3" / "run";
  prepareExtraction(data, run);
  ASSERT_EQ(extractFiles(), ExtractionOutcome::Complete);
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
TEST(ExtractionDirectoryTest, OnlyAClimbAboveTheBaseLearnsTheProfileDirectoryAndStopsThere) {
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

TEST(ExtractionDirectoryTest, AVeryDeepMissingPathIsCreatedWithoutRecursion) {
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

// The DACL of path: its entries and whether it is protected from inheritance.
struct AclView {
  bool found = false;
  bool isProtected = false;
  std::vector<ACCESS_ALLOWED_ACE*> entries;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ~AclView() { LocalFree(descriptor); }
};

void readAcl(const fs::path& path, AclView* view) {
  PACL dacl = nullptr;
  DWORD status = GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, &dacl, nullptr, &view->descriptor);
  ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  ASSERT_NE(dacl, nullptr) << path;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(view->descriptor, &control, &revision);
  view->isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    view->entries.push_back(static_cast<ACCESS_ALLOWED_ACE*>(ace));
  }
  view->found = true;
}

std::vector<uint8_t> currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  uint8_t buffer[512];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  const uint8_t* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

std::vector<uint8_t> systemSid() {
  uint8_t buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer, &size);
  return std::vector<uint8_t>(buffer, buffer + size);
}

bool runningOnWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::vector<uint8_t> sidOf(ACCESS_ALLOWED_ACE* ace) {
  PSID sid = &ace->SidStart;
  const uint8_t* bytes = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(bytes, bytes + GetLengthSid(sid));
}

TEST(ExtractionDirectoryTest, TheExtractionDirectoryAdmitsOnlyTheUserAndSystem) {
  std::string data = attachedDataOf({{LastEntry, 2, u"sub\\f"}}, FrameBuilder().raw("ok").finish());
  TemporaryDirectory temp(L"extraction_private");
  fs::path run = temp.path() / "run";
  prepareExtraction(data, run);
  ASSERT_EQ(extractFiles(), ExtractionOutcome::Complete);
  releaseRunMarker(true);  // as the run's end does, so that the test's directory can go

  // The descriptor as built: protected, user then SYSTEM, full access, inherited below.
  static SECURITY_DESCRIPTOR descriptor;
  buildPrivateSecurityDescriptor(&descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(&descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL built = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(&descriptor, &present, &built, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_EQ(built->AceCount, 2u);
  const std::vector<uint8_t> expectedSids[] = {currentUserSid(), systemSid()};
  for (DWORD i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(built, i, &raw));
    ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    EXPECT_EQ(sidOf(ace), expectedSids[i]);
  }

  // The directory on disk admits the user and SYSTEM, with full access, and nobody else.
  AclView acl;
  readAcl(run, &acl);
  ASSERT_TRUE(acl.found);
  std::set<std::vector<uint8_t>> admitted;
  for (ACCESS_ALLOWED_ACE* ace : acl.entries) {
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    admitted.insert(sidOf(ace));
  }
  EXPECT_EQ(admitted, std::set<std::vector<uint8_t>>(std::begin(expectedSids), std::end(expectedSids)));

  // Wine 8.0 keeps no security descriptor on files: it derives one from the host's permission
  // bits (here the directory's, which shut everyone else out), in its own order, without the
  // protection flag and without inheritance. On Windows, what is created below inherits the
  // same two entries and nothing else.
  if (runningOnWine()) return;
  EXPECT_TRUE(acl.isProtected);
  for (const fs::path& below : {run / "sub", run / "sub" / "f"}) {
    SCOPED_TRACE(below.string());
    AclView inherited;
    readAcl(below, &inherited);
    ASSERT_TRUE(inherited.found);
    ASSERT_EQ(inherited.entries.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
      EXPECT_TRUE(inherited.entries[i]->Header.AceFlags & INHERITED_ACE);
      EXPECT_EQ(sidOf(inherited.entries[i]), expectedSids[i]);
    }
  }
}

std::string narrow(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) out.push_back(static_cast<char>(c));
  return out;
}

TEST(ExtractionDirectoryTest, AnExtractionDirectoryThatExistsIsNeverUsed) {
  TemporaryDirectory temp(L"extraction_planted");
  std::string data =
      attachedDataOf({{0, 2, u"main.dll"}, {LastEntry, 0, u"helper.dll"}}, FrameBuilder().raw("ok").finish());
  fs::path dataFile = temp.path() / "data.bin";
  writeWholeFile(dataFile, data);
  std::wstring probe = testProgramPath(L"extraction_probe.exe");
  auto runProbe = [&](const fs::path& directory) {
    return runProcess(probe, L"\"" + probe + L"\" extract \"" + dataFile.wstring() + L"\" \"" +
                                 directory.wstring() + L"\"");
  };

  // Someone else's directory, with a DLL planted where the application's would go.
  fs::path planted = temp.path() / "planted";
  fs::create_directories(planted);
  writeWholeFile(planted / "helper.dll", "planted");
  RunResult result = runProbe(planted);
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "Error, extraction directory '" + narrow(planted.wstring()) + "' already exists.\r\n");
  EXPECT_EQ(readWholeFile(planted / "helper.dll"), "planted");
  EXPECT_FALSE(fs::exists(planted / "main.dll"));

  // A file in the way of the name counts the same.
  writeWholeFile(temp.path() / "file", "");
  result = runProbe(temp.path() / "file");
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.standardError,
            "Error, extraction directory '" + narrow((temp.path() / "file").wstring()) + "' already exists.\r\n");

  // A directory that cannot be made at all (its parent is a file): the system's reason.
  fs::path impossible = temp.path() / "file" / "run";
  result = runProbe(impossible);
  EXPECT_EQ(result.exitCode, 2u);
  std::string prefix = "Error, couldn't create extraction directory '" + narrow(impossible.wstring()) + "' ([Error ";
  EXPECT_EQ(result.standardError.substr(0, prefix.size()), prefix) << result.standardError;
  EXPECT_EQ(result.standardError.substr(result.standardError.size() - 3), ")\r\n");
}

}  // namespace
