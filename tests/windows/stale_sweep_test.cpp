// What the sweep takes for an extraction directory's name, and when it takes a run for over.
#include <gtest/gtest.h>

#include <windows.h>

#include "launcher/stale_sweep.h"

namespace {

TEST(StaleSweepTest, OnlyTheLauncherOwnNameFormIsTaken) {
  const struct {
    const wchar_t* name;
    bool taken;
    uint32_t processId;
  } cases[] = {
      {L"onefile_4242_123456_IQHFT9HQGrI", true, 4242},
      {L"onefile_0_000000_AAAAAAAAAAA", true, 0},
      {L"onefile_4294967295_999999_a-b_c-d_e-f", true, 4294967295u},  // '-' and '_' are base64url
      {L"onefile_4294967296_123456_IQHFT9HQGrI", false, 0},           // beyond 32 bits
      {L"onefile__123456_IQHFT9HQGrI", false, 0},                     // no id
      {L"onefile_42a_123456_IQHFT9HQGrI", false, 0},
      {L"onefile_4242_12345_IQHFT9HQGrI", false, 0},                  // five digits
      {L"onefile_4242_1234567_IQHFT9HQGrI", false, 0},                // seven digits
      {L"onefile_4242_123456_IQHFT9HQGr", false, 0},                  // ten characters
      {L"onefile_4242_123456_IQHFT9HQGrIx", false, 0},                // twelve
      {L"onefile_4242_123456_IQHFT9HQG+I", false, 0},                 // not base64url
      {L"Onefile_4242_123456_IQHFT9HQGrI", false, 0},
      {L"onefile_4242_123456_IQHFT9HQGrI.old", false, 0},
      {L"xonefile_4242_123456_IQHFT9HQGrI", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    uint32_t processId = 7;
    EXPECT_EQ(parseExtractionDirectoryName(c.name, &processId), c.taken);
    EXPECT_EQ(processId, c.taken ? c.processId : 7u);
  }
}

TEST(StaleSweepTest, ARunIsOverWhenItsProcessIsGoneOrYoungerThanItsDirectory) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FILETIME longAgo = {0, 0};
  DWORD self = GetCurrentProcessId();
  // This process started before now, and after 1601.
  EXPECT_FALSE(runIsOver(self, now));
  EXPECT_TRUE(runIsOver(self, longAgo));

  // A process that has ended, while a handle keeps its id taken.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  wchar_t commandLine[] = L"cmd.exe /c exit 0";
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  WaitForSingleObject(process.hProcess, INFINITE);
  EXPECT_TRUE(runIsOver(process.dwProcessId, now));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  // Windows ids are multiples of 4; this one belongs to no process.
  EXPECT_TRUE(runIsOver(0xFFFFFFF0u, now));
}

}  // namespace
