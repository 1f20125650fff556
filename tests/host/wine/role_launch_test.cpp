// A real launcher's parent and child agree on the extraction directory: the child finds the
// main module in the directory the parent named after its own id and fresh values, even when
// the environment it was started from holds values of an earlier launch.
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"

namespace fs = std::filesystem;

namespace launch_test {
namespace {

bool isDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

TEST(RoleLaunchTest, TheChildRunsFromTheDirectoryTheParentNamedWithFreshValues) {
  fs::path directory = makeTestDirectory("role_launch");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  fs::path report = directory / "report.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  // Left over from an earlier launch: none of them may reach this one.
  options.environment["BRAXEL_ONEFILE_PARENT"] = "4242";
  options.environment["BRAXEL_ONEFILE_START"] = "133500000001234567";
  options.environment["BRAXEL_ONEFILE_TIME_US"] = "123456";
  options.environment["BRAXEL_ONEFILE_RANDOM"] = "IQHFT9HQGrI";

  LaunchResult result = runLauncherExactly(launcher, u"app", directory, options);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.standardError, "");
  ProbeReport child = readProbeReport(report);
  ASSERT_TRUE(child.present);

  std::string parentId = utf8Of(child.variables["BRAXEL_ONEFILE_PARENT"].value_or(u""));
  std::string timeUs = utf8Of(child.variables["BRAXEL_ONEFILE_TIME_US"].value_or(u""));
  std::string random = utf8Of(child.variables["BRAXEL_ONEFILE_RANDOM"].value_or(u""));
  EXPECT_TRUE(isDecimal(parentId)) << parentId;
  EXPECT_NE(parentId, "4242");
  EXPECT_EQ(timeUs.size(), 6u);
  EXPECT_TRUE(isDecimal(timeUs)) << timeUs;
  EXPECT_EQ(random.size(), 11u);
  EXPECT_NE(random, "IQHFT9HQGrI");
  EXPECT_FALSE(child.variables["BRAXEL_ONEFILE_START"].has_value());

  // The module lies in the temporary directory, in the one directory these values name.
  std::u16string moduleDirectory = windowsDirectoryOf(child.modulePath);
  EXPECT_EQ(utf8Of(child.modulePath), utf8Of(moduleDirectory) + "\\main.dll");
  EXPECT_EQ(utf8Of(moduleDirectory.substr(moduleDirectory.find_last_of(u'\\') + 1)),
            "onefile_" + parentId + "_" + timeUs + "_" + random);
  // Wine 8 keeps the user's %TEMP% at C:\users\<name>\Temp.
  std::string temp = utf8Of(windowsDirectoryOf(moduleDirectory));
  EXPECT_EQ(temp.rfind("C:\\users\\", 0), 0u) << temp;
  EXPECT_EQ(temp.substr(temp.size() - 5), "\\Temp") << temp;
  // The parent removed it after the child ended.
  EXPECT_FALSE(fs::exists(hostPathOf(moduleDirectory))) << hostPathOf(moduleDirectory);
}

}  // namespace
}  // namespace launch_test
