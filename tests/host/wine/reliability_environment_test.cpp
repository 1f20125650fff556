// Launches on odd machines: a temporary directory that is missing, read-only, deep or named in
// non-ASCII with blanks; a current directory that holds a DLL named like one of the
// application's; stale BRAXEL_ONEFILE_ values from some other process; a file of the
// extraction directory that another program holds open while the launcher removes it. Each has
// one clear outcome, and nothing stays behind that the launcher should have removed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/launch_support.h"
#include "tests/support/stale_run.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

std::vector<AppFile> reliabilityFiles() {
  return {{u"main.dll", fixtureBytes("reliability_main.dll")},
          {u"lib\\held.bin", std::string(5000, 'h')},
          {u"other.txt", "other"}};
}

std::vector<fs::path> entriesOf(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) entries.push_back(entry.path());
  return entries;
}

// The one extraction directory that a launch with TMP and TEMP set to temp made there, read
// from the report's "module" line.
fs::path reportedDirectory(const fs::path& report) {
  Report lines = readReport(report);
  if (!lines.has("module")) return {};
  return hostPathOf(windowsDirectoryOf(lines.text("module")));
}

LaunchResult runWithTemp(const fs::path& launcher, const std::u16string& commandLine, const fs::path& workDirectory,
                         const std::string& windowsTemp) {
  return runLauncherWith(launcher, commandLine, workDirectory, {{"TMP", windowsTemp}, {"TEMP", windowsTemp}});
}

// Whether this user can create entries in a directory without write permission (root can).
bool canWriteIntoReadOnlyDirectory(const fs::path& directory) {
  fs::path probe = directory / "probe";
  bool created = mkdir(probe.c_str(), 0700) == 0;
  if (created) rmdir(probe.c_str());
  return created;
}

// TMP and TEMP name a directory that does not exist: the launcher creates it as it creates any
// missing directory on the way to a file, extracts below it, and removes only its own
// extraction directory. The temporary directory it made stays, empty, as a directory the
// user's settings named.
TEST(ReliabilityEnvironmentTest, AMissingTemporaryDirectoryIsCreatedAndOnlyTheExtractionGoes) {
  fs::path directory = makeTestDirectory("reliability_temp_missing");
  fs::path launcher = buildApplication(directory, "app", reliabilityFiles());
  fs::path temp = directory / "missing" / "deeper";
  fs::path report = directory / "report.txt";
  LaunchResult result = runWithTemp(launcher, u"app isolate " + windowsPath16(report) + u" 3 0", directory, windowsPathOf(temp));
  EXPECT_EQ(result.exitCode, 0x5003u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  fs::path extraction = reportedDirectory(report);
  EXPECT_EQ(extraction.parent_path(), temp);
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(entriesOf(temp).empty());
}

// TMP and TEMP name a file: no directory can be made below it, so the parent ends with the
// creation failure and its reason, exit code 2, and the file stays as it was.
TEST(ReliabilityEnvironmentTest, ATemporaryDirectoryThatIsAFileEndsWithTheCreationFailure) {
  fs::path directory = makeTestDirectory("reliability_temp_file");
  fs::path launcher = buildApplication(directory, "app", reliabilityFiles());
  fs::path temp = directory / "temp";
  writeFileBytes(temp, "not a directory");
  fs::path report = directory / "report.txt";
  LaunchResult result = runWithTemp(launcher, u"app isolate " + windowsPath16(report) + u" 3 0", directory,
                                    windowsPathOf(temp));
  EXPECT_EQ(result.exitCode, 2u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError.rfind("Error, couldn't create extraction directory '" + windowsPathOf(temp) +
                                           "\\onefile_",
                                       0),
            0u)
      << result.standardError;
  EXPECT_EQ(readFileBytes(temp), "not a directory");
  EXPECT_FALSE(fs::exists(report));
}

// A directory without write permission: as on Windows, where the read-only attribute of a
// directory does not stop anyone from creating files in it, a user whom the system lets write
// there (root) runs normally; anyone else gets the creation failure with its reason and exit
// code 2. Either way nothing is left in it.
TEST(ReliabilityEnvironmentTest, AReadOnlyTemporaryDirectoryRunsOrFailsWithItsReason) {
  fs::path directory = makeTestDirectory("reliability_temp_read_only");
  fs::path launcher = buildApplication(directory, "app", reliabilityFiles());
  fs::path temp = directory / "read-only";
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const bool writable = canWriteIntoReadOnlyDirectory(temp);
  fs::path report = directory / "report.txt";
  LaunchResult result = runWithTemp(launcher, u"app isolate " + windowsPath16(report) + u" 4 0", directory, windowsPathOf(temp));
  if (writable) {
    EXPECT_EQ(result.exitCode, 0x5004u);
    EXPECT_EQ(reportedDirectory(report).parent_path(), temp);
    EXPECT_EQ(result.standardError, "");
  } else {
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardError.rfind("Error, couldn't create extraction directory '" + windowsPathOf(temp) +
                                             "\\onefile_",
                                         0),
              0u)
        << result.standardError;
    EXPECT_NE(result.standardError.find("([Error 5] "), std::string::npos) << result.standardError;
  }
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_TRUE(entriesOf(temp).empty());
  fs::permissions(temp, fs::perms::owner_all);
}

// Blanks and characters beyond ASCII in every part of the temporary directory's path reach the
// extraction directory unchanged, and its removal handles them.
TEST(ReliabilityEnvironmentTest, ATemporaryDirectoryWithBlanksAndNonAsciiNamesWorks) {
  fs::path directory = makeTestDirectory("reliability_temp_unicode");
  fs::path launcher = buildApplication(directory, "app", reliabilityFiles());
  fs::path temp = directory / "Temp dir ñäé" / "日本 語 \xF0\x9F\x98\x80";
  fs::create_directories(temp);
  fs::path report = directory / "report.txt";
  LaunchResult result = runWithTemp(launcher, u"app isolate " + windowsPath16(report) + u" 5 0", directory, windowsPathOf(temp));
  EXPECT_EQ(result.exitCode, 0x5005u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
  std::u16string module = readReport(report).text("module");
  EXPECT_EQ(module.rfind(utf16(windowsPathOf(temp)) + u"\\onefile_", 0), 0u) << utf8Of(module);
  EXPECT_TRUE(entriesOf(temp).empty());
}

std::set<std::string> rootExtractionDirectories() {
  std::set<std::string> names;
  for (const fs::path& entry : entriesOf("/")) {
    if (entry.filename().string().rfind("onefile_", 0) == 0) names.insert(entry.filename().string());
  }
  return names;
}

// A temporary directory near the path limit. Wine 8's GetTempPathW names no directory at all
// when TMP with its final backslash needs more than MAX_PATH characters (259 characters and
// more without the backslash); the launcher must not then take
// "\onefile_..." on the current drive's root for its extraction directory. It ends with the
// spec message and exit code 3 instead, having created nothing anywhere.
TEST(ReliabilityEnvironmentTest, ATemporaryDirectoryNearThePathLimitRunsOrEndsCleanly) {
  fs::path directory = makeTestDirectory("reliability_temp_long");
  fs::path launcher = buildApplication(directory, "app", reliabilityFiles());
  const struct {
    size_t units;  // the length of the temporary directory's Windows path
    bool runs;
  } cases[] = {{250, true}, {258, true}, {259, false}, {4000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.units);
    fs::path temp = directory / std::to_string(c.units);
    while (windowsPathOf(temp).size() + 101 < c.units) temp /= std::string(100, 'd');
    temp /= std::string(c.units - windowsPathOf(temp).size() - 1, 'e');
    ASSERT_EQ(windowsPathOf(temp).size(), c.units);
    fs::create_directories(temp);
    fs::path report = directory / "report.txt";
    fs::remove(report);
    const std::set<std::string> rootBefore = rootExtractionDirectories();
    LaunchResult result = runWithTemp(launcher, u"app isolate " + windowsPath16(report) + u" 6 0", directory,
                                      windowsPathOf(temp));
    if (c.runs) {
      EXPECT_EQ(result.exitCode, 0x5006u);
      EXPECT_EQ(result.standardError, "");
      EXPECT_EQ(reportedDirectory(report).parent_path(), temp);
    } else {
      EXPECT_EQ(result.exitCode, 3u);
      EXPECT_EQ(result.standardError,
                "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n");
      EXPECT_FALSE(fs::exists(report));
    }
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_TRUE(entriesOf(temp).empty());
    EXPECT_EQ(rootExtractionDirectories(), rootBefore);
  }
}

// A DLL named like the application's own dependency, planted in the user's current directory or
// beside the launcher: the application still gets the one from its extraction directory.
TEST(ReliabilityEnvironmentTest, APlantedDependencyIsNeverLoaded) {
  fs::path directory = makeTestDirectory("reliability_planted");
  for (bool besideLauncher : {false, true}) {
    SCOPED_TRACE(besideLauncher ? "beside the launcher" : "in the current directory");
    fs::path place = directory / (besideLauncher ? "installed" : "current");
    fs::create_directories(place);
    writeFileBytes(place / "demo_greeting.dll", fixtureBytes("reliability_planted.dll"));
    fs::path launcher = buildApplication(besideLauncher ? place : directory, "demo",
                                         {{u"demo_app.dll", demoBytes("demo_app.dll")},
                                          {u"demo_greeting.dll", demoBytes("demo_greeting.dll")}});
    WineRunOptions options;
    options.workingDirectory = besideLauncher ? directory : place;
    LaunchResult result = runLauncherExactly(launcher, u"demo --exit-code=9", directory, options);
    EXPECT_EQ(result.exitCode, 9u);
    EXPECT_NE(result.standardOutput.find("Hello from demo_greeting.dll"), std::string::npos) << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find("Planted"), std::string::npos) << result.standardOutput;
  }
}

// BRAXEL_ONEFILE_ values that some other program left in the environment (the id of a process
// that is gone, or of a live one that runs another program; a time, a random name, a
// directory): the launch runs as a parent, computes fresh values, and leaves alone a directory
// that the stale values name.
TEST(ReliabilityEnvironmentTest, StaleLaunchValuesFromAnotherProcessAreReplaced) {
  fs::path directory = makeTestDirectory("reliability_stale");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  for (const char* staleParent : {"65532", "{RUNNER_PID}"}) {
    SCOPED_TRACE(staleParent);
    fs::path temp = directory / "temp";
    fs::remove_all(temp);
    fs::path stale = temp / "onefile_65532_000001_staleRandom";
    fs::create_directories(stale);
    writeFileBytes(stale / "main.dll", "someone else's file");
    plantMarkerOfRunThatIsOver(stale);
    fs::path report = directory / "report.txt";
    fs::remove(report);
    LaunchResult result = runLauncherWith(launcher, u"app", directory,
                                          {{"TMP", windowsPathOf(temp)},
                                           {"TEMP", windowsPathOf(temp)},
                                           {"BRAXEL_ONEFILE_PARENT", staleParent},
                                           {"BRAXEL_ONEFILE_START", "1"},
                                           {"BRAXEL_ONEFILE_TIME_US", "000001"},
                                           {"BRAXEL_ONEFILE_RANDOM", "staleRandom"},
                                           {"BRAXEL_ONEFILE_DIRECTORY", "C:\\stale"},
                                           {"BRAXEL_ORIGINAL_ARGV0", "stale.exe"},
                                           {"PROBE_MAIN_REPORT", windowsPathOf(report)},
                                           {"PROBE_MAIN_EXIT", "7"}});
    EXPECT_EQ(result.exitCode, 7u);
    ProbeReport probe = readProbeReport(report);
    ASSERT_TRUE(probe.present);
    const std::u16string parent = probe.variables["BRAXEL_ONEFILE_PARENT"].value_or(u"");
    const std::u16string timeUs = probe.variables["BRAXEL_ONEFILE_TIME_US"].value_or(u"");
    const std::u16string random = probe.variables["BRAXEL_ONEFILE_RANDOM"].value_or(u"");
    EXPECT_NE(parent, u"65532");
    EXPECT_NE(timeUs, u"000001");
    EXPECT_NE(random, u"staleRandom");
    EXPECT_EQ(random.size(), 11u);
    EXPECT_FALSE(probe.variables["BRAXEL_ONEFILE_START"].has_value());
    EXPECT_EQ(probe.variables["BRAXEL_ORIGINAL_ARGV0"], std::optional<std::u16string>(u"app"));
    EXPECT_NE(probe.variables["BRAXEL_ONEFILE_DIRECTORY"], std::optional<std::u16string>(u"C:\\stale"));
    EXPECT_EQ(probe.modulePath,
              utf16(windowsPathOf(temp)) + u"\\onefile_" + parent + u"_" + timeUs + u"_" + random + u"\\main.dll");
    // Never used; and being the directory of a run that is over (its marker says so), it is
    // swept before the extraction, its marker with it.
    EXPECT_EQ(entriesOf(temp), std::vector<fs::path>{});
  }
}

// Another program holds a file of the extraction directory open, without delete sharing, when
// the application ends. Held briefly, the removal's retries outlast it and the directory goes;
// held beyond the retries, the launcher still ends with the application's code and no message,
// and only the held file and the directories above it stay.
TEST(ReliabilityEnvironmentTest, AFileHeldOpenDuringRemovalIsRetriedThenLeft) {
  fs::path directory = makeTestDirectory("reliability_held");
  fs::path launcher = buildApplication(directory, "app", reliabilityFiles());
  const std::string holder = windowsPathOf(windowsBuildDirectory() / "reliability_holder.exe");
  for (int holdMs : {600, 8000}) {
    SCOPED_TRACE(holdMs);
    fs::path temp = directory / ("temp_" + std::to_string(holdMs));
    fs::create_directories(temp);
    LaunchResult result = runWithTemp(
        launcher, u"app hold " + quoteForCommandLine(utf16(holder)) + u" lib\\held.bin " + utf16(std::to_string(holdMs)),
        directory, windowsPathOf(temp));
    EXPECT_EQ(result.exitCode, 0x4000u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    std::vector<fs::path> left = entriesOf(temp);
    if (holdMs < 2000) {
      EXPECT_TRUE(left.empty());
    } else {
      // The directory, and its marker beside it for a later run's sweep.
      ASSERT_EQ(left.size(), 2u);
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left[0].filename().string().rfind("onefile_", 0), 0u);
      EXPECT_EQ(left[1], runMarkerOf(left[0]));
      EXPECT_EQ(entriesOf(left[0]), std::vector<fs::path>{left[0] / "lib"});
      EXPECT_EQ(entriesOf(left[0] / "lib"), std::vector<fs::path>{left[0] / "lib" / "held.bin"});
    }
    fs::remove_all(temp);
  }
}

}  // namespace
