// What the sweep takes for an extraction directory's name and for its marker, and when a
// marker says that its run is over.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "attached/run_marker.h"
#include "launcher/stale_sweep.h"
#include "tests/windows/support/temporary_directory.h"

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

TEST(StaleSweepTest, OnlyAMarkerOfAnExtractionDirectoryNameIsTaken) {
  const struct {
    const wchar_t* name;
    const wchar_t* directory;  // nullptr: not taken
  } cases[] = {
      {L"onefile_4242_123456_IQHFT9HQGrI.lock", L"onefile_4242_123456_IQHFT9HQGrI"},
      {L"onefile_4242_123456_IQHFT9HQGrI", nullptr},                // the directory's own name
      {L"onefile_4242_123456_IQHFT9HQGrI.lock.lock", nullptr},
      {L"onefile_4242_123456_IQHFT9HQGr.lock", nullptr},            // ten characters
      {L"onefile_4294967296_123456_IQHFT9HQGrI.lock", nullptr},     // beyond 32 bits
      {L"onefile_4242_123456_IQHFT9HQGrI.LOCK", nullptr},
      {L".lock", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    wchar_t directory[kExtractionNameCapacity] = L"untouched";
    EXPECT_EQ(parseRunMarkerName(c.name, directory), c.directory != nullptr);
    if (c.directory != nullptr) EXPECT_STREQ(directory, c.directory);
  }
}

// A marker's lock, held through one handle as a run holds it, keeps every other handle out
// until that handle is closed; what the marker holds says whether its run ever took the lock.
TEST(StaleSweepTest, AMarkerSaysItsRunIsOverOnceItsLockCanBeHad) {
  TemporaryDirectory scratch(L"run_marker");
  std::wstring path = scratch.path().wstring() + L"\\onefile_4242_123456_IQHFT9HQGrI.lock";
  auto open = [&] {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, 0, nullptr);
  };
  HANDLE run = open();
  ASSERT_NE(run, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(lockRunMarker(run));
  HANDLE sweep = open();
  EXPECT_FALSE(lockRunMarker(sweep));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  CloseHandle(run);
  EXPECT_TRUE(lockRunMarker(sweep));

  const struct {
    const char* name;
    std::string contents;
    bool complete;
    uint32_t fruitlessSweeps;
  } cases[] = {
      {"no text yet", "", false, 0},
      {"the text", BRAXEL_RUN_MARKER_TEXT, true, 0},
      {"the text and two fruitless sweeps", BRAXEL_RUN_MARKER_TEXT "..", true, 2},
      {"the text and as many fruitless sweeps as are counted", BRAXEL_RUN_MARKER_TEXT "............", true, 12},
      {"the text cut short", std::string(BRAXEL_RUN_MARKER_TEXT).substr(1), false, 0},
      {"something after the text", BRAXEL_RUN_MARKER_TEXT "x", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE_END_OF_FILE_INFO empty = {};
    ASSERT_TRUE(SetFileInformationByHandle(sweep, FileEndOfFileInfo, &empty, sizeof empty));
    DWORD written = 0;
    OVERLAPPED start = {};
    WriteFile(sweep, c.contents.data(), static_cast<DWORD>(c.contents.size()), &written, &start);
    uint32_t fruitlessSweeps = 99;
    EXPECT_EQ(readRunMarker(sweep, &fruitlessSweeps), c.complete);
    EXPECT_EQ(fruitlessSweeps, c.complete ? c.fruitlessSweeps : 99u);
    if (c.complete) {
      // The last fruitless sweep is now: the next one waits, and later it is due.
      recordFruitlessSweep(sweep, fruitlessSweeps);
      EXPECT_TRUE(readRunMarker(sweep, &fruitlessSweeps));
      EXPECT_EQ(fruitlessSweeps, std::min(c.fruitlessSweeps + 1, kFruitlessSweepMarks));
      EXPECT_FALSE(runMarkerIsDue(sweep, fruitlessSweeps));
      FILETIME longAgo = {0, 0x01000000};  // in 1615
      ASSERT_TRUE(SetFileTime(sweep, nullptr, nullptr, &longAgo));
      EXPECT_TRUE(runMarkerIsDue(sweep, fruitlessSweeps));
    }
    EXPECT_TRUE(runMarkerIsDue(sweep, 0));
  }
  CloseHandle(sweep);
}

}  // namespace
