// --extract-base: the launcher makes its extraction directory below the base written into the
// executable, expanded alike by parent and child however the executable was started, creates
// the base when it is missing, and removes the extraction directory (not the base) afterwards.
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

fs::path wineUserDirectory() { return wineTempDirectory().parent_path().filename() == "Local"
                                          ? wineTempDirectory().parent_path().parent_path().parent_path()
                                          : wineTempDirectory().parent_path(); }

TEST(LaunchExtractionBaseTest, TheExtractionDirectoryIsMadeBelowTheBaseAndRemoved) {
  fs::path directory = makeTestDirectory("extraction_base");
  fs::path app = directory / "app";
  writeTreeFile(app, "main.dll", fixtureBytes("probe_main.dll"));
  fs::path report = directory / "report.txt";
  fs::path elsewhere = directory / "elsewhere";
  fs::create_directories(elsewhere);
  std::string literalBase = windowsPathOf(directory / "literal base");
  const struct {
    const char* spec;
    fs::path hostPlaceholder;   // the host directory the placeholder stands for
    std::u16string below;       // what follows it in the spec
  } cases[] = {
      {"{TEMP}\\braxel base", wineTempDirectory(), u"\\braxel base"},
      {"{temp}\\sub\\na\xc3\xaf" "ve \xc3\xbc" "n\xc3\xaf" "c\xc3\xb6" "de", wineTempDirectory(), u"\\sub\\na\u00efve \u00fcn\u00efc\u00f6de"},
      {"{HOME}\\.cache\\Quux App", wineUserDirectory(), u"\\.cache\\Quux App"},
      {"{CACHE_DIR}\\Quux", wineUserDirectory() / "AppData" / "Local", u"\\Quux"},
      {nullptr, directory, u"\\literal base"},
  };
  for (const auto& c : cases) {
    std::string spec = c.spec ? c.spec : literalBase;
    SCOPED_TRACE(spec);
    fs::path executable = directory / "packed.exe";
    ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", executable.string(),
                                          "-q", "--extract-base", spec});
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    std::string belowUtf8;
    for (char16_t unit : c.below) {
      if (unit < 0x80) belowUtf8.push_back(unit == u'\\' ? '/' : static_cast<char>(unit));
      else belowUtf8 += unit < 0x800 ? std::string{static_cast<char>(0xC0 | unit >> 6), static_cast<char>(0x80 | (unit & 0x3F))} : "?";
    }
    fs::path hostBase = c.hostPlaceholder.string() + belowUtf8;
    fs::remove_all(hostBase);
    // The launcher makes every missing level of the base; the first of them goes at the end too.
    fs::path firstLevel = c.hostPlaceholder / *fs::path(belowUtf8.substr(1)).begin();
    const bool firstLevelExisted = fs::exists(firstLevel);
    // Started by its full path, and by a relative one from another directory.
    for (bool relative : {false, true}) {
      SCOPED_TRACE(relative ? "relative" : "full path");
      WineRunOptions options;
      options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
      if (relative) options.workingDirectory = elsewhere;
      fs::remove(report);
      ProcessResult result = runUnderWine(relative ? fs::path("../packed.exe") : executable, {"x"}, options);
      EXPECT_EQ(result.exitCode, 0) << result.standardError;
      EXPECT_EQ(result.standardError, "");
      ProbeReport received = readProbeReport(report);
      ASSERT_TRUE(received.present);
      // <base>\onefile_...\main.dll: the base ends as the spec does, and is the expected folder.
      std::u16string extraction = windowsDirectoryOf(received.modulePath);
      std::u16string base = windowsDirectoryOf(extraction);
      ASSERT_GE(base.size(), c.below.size());
      EXPECT_EQ(base.substr(base.size() - c.below.size()), c.below) << utf8Of(base);
      EXPECT_EQ(hostPathOf(base.substr(0, base.size() - c.below.size())), c.hostPlaceholder) << utf8Of(base);
      std::string name = utf8Of(extraction.substr(base.size() + 1));
      EXPECT_EQ(name.rfind("onefile_", 0), 0u) << name;
      EXPECT_TRUE(fs::is_directory(hostBase)) << hostBase;
      EXPECT_FALSE(fs::exists(hostBase / name)) << "left behind: " << name;
    }
    fs::remove_all(firstLevelExisted ? hostBase : firstLevel);
  }
}

}  // namespace
