// Starting the child, watched through a whole parent run in a real process: a start that
// fails with ERROR_INTERNAL_ERROR is made again, a little later and a bounded number of times;
// when no child can be started, the run ends with its message and removes what it extracted.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "child/child_launch.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

std::string launchFailure(DWORD code) {
  return "Error, couldn't launch child ([Error " + std::to_string(code) + "] " + systemText(code) + ")\r\n";
}

struct StartCase {
  const char* name;
  bool childExists;        // extraction_probe.exe, which ends at once with 99, or a missing file
  DWORD failingStarts;     // starts that fail before CreateProcessW is reached
  DWORD failure;           // their error
  uint32_t exitCode;
  std::string standardError;
  unsigned long starts;    // starts tried in all
};

TEST(ChildLaunchTest, AFailedStartIsMadeAgainOnlyForAnInternalErrorAndNeverLeavesTheFiles) {
  const StartCase cases[] = {
      {"missing_child", false, 0, 0, 2, launchFailure(ERROR_FILE_NOT_FOUND), 1},
      {"internal_error_once", true, 1, ERROR_INTERNAL_ERROR, 99, "", 2},
      {"internal_error_until_the_last_start", true, kChildStartAttempts - 1, ERROR_INTERNAL_ERROR, 99, "",
       kChildStartAttempts},
      {"internal_error_every_time", true, kChildStartAttempts, ERROR_INTERNAL_ERROR, 2,
       launchFailure(ERROR_INTERNAL_ERROR), kChildStartAttempts},
      {"other_error_is_final", true, 1, ERROR_ACCESS_DENIED, 2, launchFailure(ERROR_ACCESS_DENIED), 1},
  };
  TemporaryDirectory temp(L"child_launch");
  std::wstring probe = testProgramPath(L"launch_failure_probe.exe");
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path runTemp = temp.path() / c.name;
    fs::create_directories(runTemp);
    fs::path report = temp.path() / (std::string(c.name) + ".txt");
    std::wstring child = c.childExists ? testProgramPath(L"extraction_probe.exe") : (temp.path() / "no such child.exe").wstring();
    RunResult result = runProcess(
        probe, L"\"" + probe + L"\" one",
        environmentWith({{L"TMP", runTemp.wstring()},
                         {L"TEMP", runTemp.wstring()},
                         {L"LAUNCH_PROBE_CHILD", child},
                         {L"LAUNCH_PROBE_REPORT", report.wstring()},
                         {L"LAUNCH_PROBE_FAIL_STARTS", std::to_wstring(c.failingStarts) + L" " + std::to_wstring(c.failure)}}));
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);

    std::string text = readWholeFile(report);
    size_t directory = text.find("extraction "), starts = text.find("\nstarts ");
    ASSERT_TRUE(directory == 0 && starts != std::string::npos) << text;
    fs::path extraction = fromHex(text.substr(11, starts - 11));
    EXPECT_EQ(extraction.parent_path(), runTemp);
    EXPECT_EQ(std::stoul(text.substr(starts + 8)), c.starts);
    // The directory was made and is gone again; nothing else appeared in the temporary directory.
    EXPECT_FALSE(fs::exists(extraction)) << extraction;
    EXPECT_TRUE(fs::is_empty(runTemp));
  }
}

}  // namespace
