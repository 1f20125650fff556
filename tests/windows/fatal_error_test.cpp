// The reporting operations, watched from outside: exit code and exact output bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"

namespace {

// Runs the probe as a separate process, because the operations under test end the process that
// calls them. The arguments are appended verbatim, so a caller must quote any argument that
// contains spaces.
RunResult runProbe(const std::wstring& arguments) {
  std::wstring probe = testProgramPath(L"fatal_probe.exe");
  // The quoted program path comes first as argv[0]; without the quotes, a space in it would shift
  // every later argument.
  return runProcess(probe, L"\"" + probe + L"\" " + arguments);
}

struct FatalCase {
  const wchar_t* arguments;
  uint32_t exitCode;
  std::string standardOutput;
  std::string standardError;
};

TEST(FatalErrorTest, EachOperationWritesItsExactLineAndEndsWithItsCode) {
  // Text mode turns the line feed into CR LF on both streams.
  const FatalCase cases[] = {
      {L"error \"Error, DLL entry point not found.\"", 2, "Error, DLL entry point not found.\r\n", ""},
      {L"header", 2, "Error, couldn't find attached data header.\r\n", ""},
      {L"spec {TEMP}\\onefile_{PID}", 3, "",
       "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}'.\r\n"},
      {L"abort", 3, "", ""},
      // A code the system has no text for.
      {L"system \"Error, couldn't launch child\" 0x2FFFFFFF", 2, "",
       "Error, couldn't launch child ([Error 805306367] <unknown>)\r\n"},
      {L"path \"Error, failed to open \" C:\\t\\a.txt \" for writing.\"", 2, "",
       "Error, failed to open 'C:\\t\\a.txt' for writing.\r\n"},
      {L"path-system \"Error, couldn't create extraction directory \" C:\\t 0x2FFFFFFF", 2, "",
       "Error, couldn't create extraction directory 'C:\\t' ([Error 805306367] <unknown>)\r\n"},
  };
  for (const FatalCase& c : cases) {
    // Copies each wide character into a char, which is lossless only while the arguments stay
    // ASCII.
    SCOPED_TRACE(testing::Message() << "arguments: " << std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    RunResult result = runProbe(c.arguments);
    // Ends the whole test, since the results of a process that never started mean nothing; the
    // EXPECT checks below let later rows run.
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, c.standardError);
  }
}

// The expected text is fetched at run time because system messages depend on the display language.
// The closing parenthesis follows it directly, so a line end left in the output fails the
// comparison.
TEST(FatalErrorTest, SystemErrorTrimsTheLineEndOfTheSystemText) {
  for (DWORD code : {2u, 5u, 193u}) {
    std::string text = systemText(code);
    ASSERT_FALSE(text.empty()) << code;
    // The code is passed in decimal here but as 0x2FFFFFFF in the table above, so the probe must
    // accept both forms.
    RunResult result = runProbe(L"system \"Error, load DLL.\" " + std::to_wstring(code));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "Error, load DLL. ([Error " + std::to_string(code) + "] " + text + ")\r\n");
  }
}

}  // namespace
