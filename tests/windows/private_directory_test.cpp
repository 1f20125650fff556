// The extraction directory (attached/private_directory.h): always new, and private to the
// user: its access-control list admits the user and SYSTEM only, and a directory, a file or
// anything else already under its name is never used.
#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>

#include <set>
#include <string>
#include <vector>

#include "attached/file_extraction.h"
#include "attached/run_marker.h"
#include "attached/private_directory.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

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

// A fresh extraction directory, made as a launcher makes it, with a file and a directory below.
fs::path extractPrivateRun(const TemporaryDirectory& temp) {
  std::string data = attachedDataOf({{LastEntry, 2, u"sub\\f"}}, FrameBuilder().raw("ok").finish());
  fs::path run = temp.path() / "run";
  prepareExtraction(data, run);
  EXPECT_EQ(extractFilesOrAbort(), ExtractionOutcome::Complete);
  releaseRunMarker(true);  // as the run's end does, so that the test's directory can go
  return run;
}

TEST(PrivateDirectoryTest, TheExtractionDirectoryAdmitsOnlyTheUserAndSystem) {
  TemporaryDirectory temp(L"extraction_private");
  fs::path run = extractPrivateRun(temp);

  // The descriptor as built: protected, user then SYSTEM, full access, inherited below.
  static SECURITY_DESCRIPTOR descriptor;
  buildPrivateSecurityDescriptorOrAbort(&descriptor);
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
}

// On Windows the extraction directory's list is protected from its parent's entries, and what
// is created below inherits the same two entries and nothing else.
TEST(PrivateDirectoryTest, WhatIsCreatedBelowInheritsOnlyTheUserAndSystem) {
  // Wine 8.0 keeps no security descriptor on files: it derives one from the host's permission
  // bits, in its own order, without the protection flag and without inheritance. The extraction
  // directory's bits shut everyone else out (the test above sees that), but a directory created
  // below gets Everyone's read access from its 0755 mode: neither rule can be seen under Wine.
  if (runningOnWine()) GTEST_SKIP() << "Wine 8.0 neither protects nor inherits access-control lists on files";
  TemporaryDirectory temp(L"extraction_inherited");
  fs::path run = extractPrivateRun(temp);
  const std::vector<uint8_t> expectedSids[] = {currentUserSid(), systemSid()};
  AclView acl;
  readAcl(run, &acl);
  ASSERT_TRUE(acl.found);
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

TEST(PrivateDirectoryTest, AnExtractionDirectoryThatExistsIsNeverUsed) {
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
  EXPECT_EQ(result.standardError, "Error, extraction directory '" + utf8Of(planted.wstring()) + "' already exists.\r\n");
  EXPECT_EQ(readWholeFile(planted / "helper.dll"), "planted");
  EXPECT_FALSE(fs::exists(planted / "main.dll"));

  // A file in the way of the name counts the same.
  writeWholeFile(temp.path() / "file", "");
  result = runProbe(temp.path() / "file");
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.standardError,
            "Error, extraction directory '" + utf8Of((temp.path() / "file").wstring()) + "' already exists.\r\n");

  // A directory that cannot be made at all (its parent is a file): the system's reason.
  fs::path impossible = temp.path() / "file" / "run";
  result = runProbe(impossible);
  EXPECT_EQ(result.exitCode, 2u);
  std::string prefix = "Error, couldn't create extraction directory '" + utf8Of(impossible.wstring()) + "' ([Error ";
  EXPECT_EQ(result.standardError.substr(0, prefix.size()), prefix) << result.standardError;
  EXPECT_EQ(result.standardError.substr(result.standardError.size() - 3), ")\r\n");
}

}  // namespace
