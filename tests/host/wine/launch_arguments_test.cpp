// The launcher's arguments reach the main module unchanged: the parent re-quotes its own
// command line for the child, and the child's C runtime splits it again. Every case runs a
// real launcher (parent, child, main module) and compares the vector unit for unit.
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

TEST(LaunchArgumentsTest, EveryArgumentReachesTheMainModuleExactly) {
  fs::path directory = makeTestDirectory("launch_arguments");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  fs::path report = directory / "report.txt";
  for (const ArgumentCase& c : awkwardArgumentCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> vector = {u"the launcher"};
    vector.insert(vector.end(), c.arguments.begin(), c.arguments.end());
    WineRunOptions options;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    fs::remove(report);
    LaunchResult result = runLauncherExactly(launcher, joinCommandLine(vector), directory, options);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    ProbeReport received = readProbeReport(report);
    ASSERT_TRUE(received.present);
    // Element 0 is the launcher's own full path; what the user typed there is kept aside.
    std::vector<std::u16string> expected = c.arguments;
    expected.insert(expected.begin(), windowsPath16(launcher));
    EXPECT_EQ(received.arguments, expected);
    EXPECT_EQ(received.variables["BRAXEL_ORIGINAL_ARGV0"], std::optional<std::u16string>(u"the launcher"));
  }
}

// The child's command line is the launcher's full path and the re-quoted arguments. At 32,766
// characters, the most the system passes on whole, it still fits; one more ends the parent
// abnormally before any child exists (the system would refuse it or cut its last character).
TEST(LaunchArgumentsTest, AChildCommandLineTheSystemCannotCarryStartsNoChild) {
  fs::path directory = makeTestDirectory("launch_arguments_bound");
  fs::path launcher = buildApplication(directory, "app",
                                       {{u"main.dll", fixtureBytes("probe_main.dll")},
                                        {u"launch_bound_marker", "m"}});
  fs::path report = directory / "report.txt";
  std::u16string childElementZero = quoteForCommandLine(windowsPath16(launcher));
  const struct {
    size_t childLength;
    uint32_t exitCode;
  } cases[] = {{32765, 0}, {32766, 0}, {32767, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.childLength);
    // "x" stands for the launcher in the parent's own, shorter, command line.
    std::u16string filler(c.childLength - childElementZero.size() - 1, u'a');
    WineRunOptions options;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    fs::remove(report);
    // A temporary directory of its own: other tests' launches sweep the shared one, and an
    // abnormal end's directory there would be theirs to remove.
    fs::path temp = directory / "temp";
    fs::remove_all(temp);
    fs::create_directories(temp);
    LaunchResult result = runLauncherWith(launcher, u"x " + filler, directory,
                                          {{"TMP", windowsPathOf(temp)}, {"TEMP", windowsPathOf(temp)}}, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    ProbeReport received = readProbeReport(report);
    if (c.exitCode == 0) {
      ASSERT_TRUE(received.present);
      ASSERT_EQ(received.arguments.size(), 2u);
      EXPECT_EQ(received.arguments[1].size(), filler.size());
      EXPECT_TRUE(received.arguments[1] == filler);
    } else {
      EXPECT_FALSE(received.present) << "a child ran";
      // An abnormal end undoes nothing: the extracted files stay behind.
      size_t left = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(temp)) {
        left += fs::exists(entry.path() / "launch_bound_marker");
      }
      EXPECT_EQ(left, 1u);
      fs::remove_all(temp);
    }
  }
}

}  // namespace
