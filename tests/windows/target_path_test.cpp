// Target paths (attached/target_path.h) at their limit: 4,095 units fit, one more is faulty
// attached data, and an extraction directory that leaves no room for the separator is a bound
// violated, watched through a real process.
#include <gtest/gtest.h>

#include <string>

#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"

namespace {

struct TargetCase {
  const wchar_t* arguments;
  uint32_t exitCode;
  std::string standardOutput;
};

TEST(TargetPathTest, TargetPathLimit) {
  const TargetCase cases[] = {
      {L"4093 1", 0, "4095\r\n"},                                            // exactly 4,095 units
      {L"4094 1", 2, "Error, couldn't find attached data header.\r\n"},      // one unit over
      {L"4095 1", 3, ""},  // no room left for the separator: a bound, not a data fault
  };
  std::wstring probe = testProgramPath(L"extraction_probe.exe");
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(utf8Of(c.arguments));
    RunResult result = runProcess(probe, L"\"" + probe + L"\" target " + c.arguments);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, "");
  }
}

}  // namespace
