// What the child receives besides its arguments: the launcher's directory in short form, the
// element 0 that the user typed, the launcher's full path as its own element 0, and a process
// that the application starts from the same executable is a child run of the same launch.
// (A child that cannot be started: tests/windows/child_launch_test.cpp.)
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

TEST(LaunchEnvironmentTest, TheChildGetsTheShortDirectoryAndWhatTheUserTyped) {
  fs::path directory = makeTestDirectory("launch_environment") / "a directory with a long name";
  fs::create_directories(directory);
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  fs::path report = directory / "report.txt";

  // The short form as the system gives it, computed on the Windows side.
  fs::path shortResult = directory / "short.txt";
  runUnderWine(windowsBuildDirectory() / "launch_runner.exe",
               {windowsPathOf(shortResult), "--short-path", windowsPathOf(directory)});
  std::u16string shortDirectory = readReport(shortResult).text("short");
  ASSERT_FALSE(shortDirectory.empty());
  ASSERT_NE(shortDirectory, windowsPath16(directory)) << "no short form to tell apart";

  const std::u16string typed[] = {u"app", u"typed\\by the user.exe", u""};
  for (const std::u16string& elementZero : typed) {
    SCOPED_TRACE(utf8Of(elementZero));
    WineRunOptions options;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    fs::remove(report);
    LaunchResult result =
        runLauncherExactly(launcher, quoteForCommandLine(elementZero) + u" one", directory, options);
    EXPECT_EQ(result.exitCode, 0u);
    ProbeReport received = readProbeReport(report);
    ASSERT_TRUE(received.present);
    EXPECT_EQ(received.variables["BRAXEL_ONEFILE_DIRECTORY"], std::optional<std::u16string>(shortDirectory));
    EXPECT_EQ(received.variables["BRAXEL_ORIGINAL_ARGV0"],
              elementZero.empty() ? std::nullopt : std::optional<std::u16string>(elementZero));
    EXPECT_EQ(received.arguments, (std::vector<std::u16string>{windowsPath16(launcher), u"one"}));
    // The parent's standard handles and nothing else: no show-window request.
    EXPECT_EQ(received.startupFlags, "00000100");
  }
}

TEST(LaunchEnvironmentTest, AProcessTheApplicationStartsFromTheLauncherReusesTheDirectory) {
  fs::path directory = makeTestDirectory("launch_again");
  fs::path launcher = buildApplication(directory, "app",
                                       {{u"main.dll", fixtureBytes("probe_main.dll")},
                                        {u"data\\launch_again_marker", "m"}});
  fs::path firstReport = directory / "first.txt", secondReport = directory / "second.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(firstReport);
  options.environment["PROBE_MAIN_AGAIN"] = windowsPathOf(secondReport);
  options.environment["PROBE_MAIN_EXIT"] = "0x1234";  // the second run's result, returned through the first
  LaunchResult result = runLauncherExactly(launcher, u"app first", directory, options);
  EXPECT_EQ(result.exitCode, 0x1234u);
  EXPECT_EQ(result.standardError, "");

  ProbeReport first = readProbeReport(firstReport), second = readProbeReport(secondReport);
  ASSERT_TRUE(first.present);
  ASSERT_TRUE(second.present);
  EXPECT_EQ(second.modulePath, first.modulePath);
  EXPECT_EQ(second.arguments, (std::vector<std::u16string>{windowsPath16(launcher), u"again"}));
  for (const char* name : {"BRAXEL_ONEFILE_PARENT", "BRAXEL_ONEFILE_TIME_US", "BRAXEL_ONEFILE_RANDOM",
                           "BRAXEL_ONEFILE_DIRECTORY", "BRAXEL_ORIGINAL_ARGV0"}) {
    EXPECT_EQ(second.variables[name], first.variables[name]) << name;
  }
  // Nothing was extracted a second time: no other directory with the marker remains, and the
  // parent removed the one it made.
  EXPECT_TRUE(extractionDirectoriesWith("data/launch_again_marker").empty());
}

}  // namespace
