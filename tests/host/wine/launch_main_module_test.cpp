// The child's start of the main module: the failures it reports, and where the module's own
// dependencies are found (its own directory and the extraction directory, never the current
// directory).
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

constexpr uint32_t kModuleNotFound = 126;  // ERROR_MOD_NOT_FOUND

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The system's text varies with the Windows version; the code and the frame are ours.
void expectLoadFailure(const LaunchResult& result, uint32_t code) {
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.standardOutput, "");
  std::string prefix = "Error, load DLL. ([Error " + std::to_string(code) + "] ";
  EXPECT_TRUE(startsWith(result.standardError, prefix) && endsWith(result.standardError, ")\r\n") &&
              result.standardError.size() > prefix.size() + 3 &&
              result.standardError.find('\n') == result.standardError.size() - 1)
      << result.standardError;
}

// A run started from inside the application, while the first parent still runs, is a child run
// of that parent. Here it is pointed at a copy of the extraction directory without the main
// module: the module file has gone after extraction.
TEST(LaunchMainModuleTest, AModuleFileGoneAfterExtractionIsReportedWithTheSystemError) {
  fs::path directory = makeTestDirectory("launch_module_gone");
  fs::path launcher = buildApplication(directory, "app",
                                       {{u"main.dll", fixtureBytes("probe_main.dll")},
                                        {u"data\\kept.txt", "kept"}});
  fs::path firstReport = directory / "first.txt", secondReport = directory / "second.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(firstReport);
  options.environment["PROBE_MAIN_AGAIN"] = windowsPathOf(secondReport);
  options.environment["PROBE_MAIN_AGAIN_RANDOM"] = "launchGone1";
  options.environment["PROBE_MAIN_AGAIN_DROP"] = "main.dll";
  // A temporary directory of its own: the copy is named like an extraction directory whose run
  // is over, and any other launch's sweep in a shared one would remove it before it is looked at.
  fs::path temp = directory / "temp";
  fs::create_directories(temp);
  LaunchResult result = runLauncherWith(launcher, u"app", directory,
                                        {{"TMP", windowsPathOf(temp)}, {"TEMP", windowsPathOf(temp)}}, options);

  expectLoadFailure(result, kModuleNotFound);
  ProbeReport first = readProbeReport(firstReport);
  ASSERT_TRUE(first.present);
  EXPECT_FALSE(readProbeReport(secondReport).present) << "the second run loaded a module";
  std::u16string extraction = windowsDirectoryOf(first.modulePath);
  fs::path copy = hostPathOf(extraction.substr(0, extraction.find_last_of(u'_') + 1) + u"launchGone1");
  EXPECT_TRUE(fs::exists(copy / "data" / "kept.txt"));
  EXPECT_FALSE(fs::exists(copy / "main.dll"));
  fs::remove_all(copy);
}

TEST(LaunchMainModuleTest, AModuleWithoutAnOrdinalOneExportHasNoEntryPoint) {
  fs::path directory = makeTestDirectory("launch_no_entry");
  for (const char* fixture : {"launch_no_exports.dll", "launch_ordinal_two.dll"}) {
    SCOPED_TRACE(fixture);
    fs::path launcher = buildApplication(directory, fixture, {{u"main.dll", fixtureBytes(fixture)}});
    LaunchResult result = runLauncherExactly(launcher, u"app", directory);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "Error, DLL entry point not found.\r\n");
    EXPECT_EQ(result.standardError, "");
  }
}

// The child needs a first entry to start. An empty table is faulty attached data there; it must
// not go on as a parent and start yet another child.
TEST(LaunchMainModuleTest, AnEmptyFileTableEndsTheChildWithTheHeaderMessageOnce) {
  fs::path directory = makeTestDirectory("launch_empty_table");
  fs::path launcher = buildApplication(directory, "empty", {});
  LaunchResult result = runLauncherExactly(launcher, u"empty", directory);
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.standardOutput, "Error, couldn't find attached data header.\r\n");
  EXPECT_EQ(result.standardError, "");
}

struct LayoutCase {
  const char* name;
  std::u16string dependency;  // where demo_greeting.dll goes; empty: left out
  bool dependencyInCurrentDirectory;
  bool loads;
};

TEST(LaunchMainModuleTest, DependenciesComeFromTheModulesDirectoryAndTheExtractionDirectory) {
  fs::path directory = makeTestDirectory("launch_dependencies");
  fs::path current = directory / "current";
  fs::create_directories(current);
  writeFileBytes(current / "demo_greeting.dll", demoBytes("demo_greeting.dll"));
  const LayoutCase cases[] = {
      {"module_directory", u"bin\\demo_greeting.dll", false, true},
      {"extraction_directory", u"demo_greeting.dll", false, true},
      {"another_directory", u"lib\\demo_greeting.dll", false, false},
      {"current_directory_only", u"", true, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AppFile> files = {{u"bin\\demo_app.dll", demoBytes("demo_app.dll")}};
    if (!c.dependency.empty()) files.push_back({c.dependency, demoBytes("demo_greeting.dll")});
    for (const char* data : {"config\\settings.ini", "messages\\welcome.txt", "messages\\farewell.txt"}) {
      std::string relative = std::string("data/") + data;
      for (char& ch : relative) {
        if (ch == '\\') ch = '/';
      }
      files.push_back({u"bin\\data\\" + utf16(data), demoBytes(relative)});
    }
    fs::path launcher = buildApplication(directory, c.name, files);
    WineRunOptions options;
    if (c.dependencyInCurrentDirectory) options.workingDirectory = current;
    LaunchResult result = runLauncherExactly(launcher, u"demo --exit-code=0", directory, options);
    if (c.loads) {
      EXPECT_EQ(result.exitCode, 0u);
      EXPECT_NE(result.standardOutput.find("Hello from demo_greeting.dll"), std::string::npos)
          << result.standardOutput;
      EXPECT_EQ(result.standardError, "");
    } else {
      expectLoadFailure(result, kModuleNotFound);
    }
  }
}

}  // namespace
