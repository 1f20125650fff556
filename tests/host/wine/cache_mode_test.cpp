// pack --cache: the application is unpacked once into <base>\<name>\<content key> and run from
// there, in the launcher's own process, at every start. Real launchers under Wine, the base
// moved into the test's directory with BRAXEL_CACHE_BASE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <thread>

#include "attached/run_marker_format.h"
#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/stale_run.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

constexpr char kName[] = "Probe App";
constexpr char kRecord[] = ".braxel-copy-complete";

std::string pseudoRandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// An application of the probe main module and data files; bigSize bytes of noise make its
// extraction take a while.
fs::path writeApplication(const fs::path& directory, const std::string& version, size_t bigSize = 1000) {
  fs::path app = directory / ("app-" + version);
  fs::remove_all(app);
  writeTreeFile(app, "main.dll", fixtureBytes("probe_main.dll"));
  writeTreeFile(app, "data/version.txt", version);
  writeTreeFile(app, "data/deep/er/file.bin", pseudoRandomBytes(5000, 7));
  writeTreeFile(app, "lib/big.bin", pseudoRandomBytes(bigSize, 11));
  return app;
}

fs::path packCached(const fs::path& app, const fs::path& executable, const std::vector<std::string>& more = {}) {
  std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll", "-o", executable.string(), "-q",
                                        "--cache"};
  // The test's name unless more names another (an option given twice is refused).
  if (std::find(more.begin(), more.end(), "--cache-name") == more.end()) {
    arguments.insert(arguments.end(), {"--cache-name", kName});
  }
  arguments.insert(arguments.end(), more.begin(), more.end());
  ProcessResult packed = runBraxelPack(arguments);
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
  return executable;
}

// The content key that 'list' shows.
std::string keyOf(const fs::path& executable) {
  ProcessResult listed = runBraxelPack({"list", executable.string()});
  std::smatch match;
  std::regex line(R"(cache mode: <base>\\Probe App\\([0-9a-f]{64}), checked by (listing|contents) at each start)");
  EXPECT_TRUE(std::regex_search(listed.standardOutput, match, line)) << listed.standardOutput;
  return match.size() > 1 ? match[1].str() : std::string("missing");
}

struct CacheRun {
  ProcessResult result;
  ProbeReport report;
};

WineRunOptions optionsFor(const fs::path& base, const fs::path& report) {
  WineRunOptions options;
  options.environment["BRAXEL_CACHE_BASE"] = windowsPathOf(base);
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  return options;
}

CacheRun runCached(const fs::path& executable, const fs::path& base, const std::map<std::string, std::string>& more = {},
                   const std::vector<std::string>& arguments = {"x"}) {
  fs::path report = base.parent_path() / "report.txt";
  fs::remove(report);
  WineRunOptions options = optionsFor(base, report);
  for (const auto& [name, value] : more) options.environment[name] = value;
  CacheRun run;
  run.result = runUnderWine(executable, arguments, options);
  run.report = readProbeReport(report);
  return run;
}

std::vector<std::string> entriesOf(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The copy holds exactly the application's files, byte for byte, and its record.
void expectCompleteCopy(const fs::path& copy, const fs::path& app) {
  ASSERT_TRUE(fs::is_regular_file(copy / kRecord)) << copy;
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    if (!entry.is_regular_file()) continue;
    fs::path relative = fs::relative(entry.path(), app);
    EXPECT_EQ(readFileBytes(copy / relative), readFileBytes(entry.path())) << relative;
  }
}

// Starts an instance that runs for milliseconds in the application and returns its host process
// id once the application runs (its report is written), or -1.
int startRunningInstance(const fs::path& executable, const fs::path& base, int milliseconds) {
  fs::path report = base.parent_path() / "running.txt";
  fs::remove(report);
  WineRunOptions options = optionsFor(base, report);
  options.environment["PROBE_MAIN_SLEEP_MS"] = std::to_string(milliseconds);
  int running = startUnderWine(executable, {}, options);
  if (running < 0 || !waitFor(std::chrono::seconds(60), [&] { return readProbeReport(report).present; })) return -1;
  return running;
}

// A start that runs right from the copy, which then holds the whole application.
void expectRunFromWholeCopy(const fs::path& executable, const fs::path& base, const fs::path& copy,
                            const fs::path& app) {
  CacheRun run = runCached(executable, base);
  EXPECT_EQ(run.result.exitCode, 0) << run.result.standardError;
  EXPECT_EQ(run.result.standardError, "");
  ASSERT_TRUE(run.report.present);
  EXPECT_EQ(hostPathOf(run.report.modulePath), copy / "main.dll");
  expectCompleteCopy(copy, app);
}

TEST(CacheModeTest, TheFirstStartPublishesTheCopyAndLaterStartsRunFromItUnchanged) {
  fs::path directory = makeTestDirectory("cache_reuse");
  fs::path app = writeApplication(directory, "one");
  fs::path executable = packCached(app, directory / "cached.exe");
  fs::path base = directory / "base";
  std::string key = keyOf(executable);
  fs::path copy = base / kName / key;

  CacheRun first = runCached(executable, base, {}, {"a b", "c"});
  EXPECT_EQ(first.result.exitCode, 0) << first.result.standardError;
  EXPECT_EQ(first.result.standardError, "");
  ASSERT_TRUE(first.report.present);
  // In the copy, with the arguments, argument 0 and the variables of a child.
  EXPECT_EQ(hostPathOf(first.report.modulePath), copy / "main.dll");
  std::vector<std::u16string> arguments = {windowsPath16(executable), u"a b", u"c"};
  EXPECT_EQ(first.report.arguments, arguments);
  EXPECT_TRUE(first.report.variables["BRAXEL_ONEFILE_PARENT"].has_value());
  EXPECT_FALSE(first.report.variables["BRAXEL_ONEFILE_TIME_US"].has_value());
  EXPECT_FALSE(first.report.variables["BRAXEL_ONEFILE_RANDOM"].has_value());
  EXPECT_EQ(first.report.variables["BRAXEL_ORIGINAL_ARGV0"], windowsPath16(executable));
  // The executable's directory (in short form, as a per-run child gets it).
  EXPECT_TRUE(first.report.variables["BRAXEL_ONEFILE_DIRECTORY"].has_value());
  expectCompleteCopy(copy, app);
  EXPECT_EQ(entriesOf(base / kName), std::vector<std::string>{key});  // no staging left

  // Later starts: the same copy, never rewritten; the exit code's 32 bits pass on.
  struct stat before;
  ASSERT_EQ(stat((copy / "main.dll").c_str(), &before), 0);
  CacheRun later = runCached(executable, base, {{"PROBE_MAIN_EXIT", "0x12345607"}});
  EXPECT_EQ(later.result.exitCode, 7);
  EXPECT_EQ(later.result.standardError, "");
  EXPECT_EQ(hostPathOf(later.report.modulePath), copy / "main.dll");
  struct stat after;
  ASSERT_EQ(stat((copy / "main.dll").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtime, after.st_mtime);

  // The application starts its own executable again: that start runs from the copy as well.
  fs::path againReport = directory / "again.txt";
  CacheRun again = runCached(executable, base, {{"PROBE_MAIN_AGAIN", windowsPathOf(againReport)}});
  EXPECT_EQ(again.result.exitCode, 0) << again.result.standardError;
  ProbeReport inner = readProbeReport(againReport);
  ASSERT_TRUE(inner.present);
  EXPECT_EQ(hostPathOf(inner.modulePath), copy / "main.dll");
  EXPECT_EQ(inner.arguments.back(), u"again");
  EXPECT_EQ(entriesOf(base / kName), std::vector<std::string>{key});
}

TEST(CacheModeTest, TheDefaultBaseIsTheUsersLocalApplicationData) {
  fs::path directory = makeTestDirectory("cache_default_base");
  fs::path app = writeApplication(directory, "default");
  fs::path executable = packCached(app, directory / "cached.exe", {"--cache-name", "Braxel Cache Test Default"});
  // {CACHE_DIR}: the user's AppData\Local, whether Wine's temporary directory lies below it or not.
  fs::path temp = wineTempDirectory();
  fs::path user = temp.parent_path().filename() == "Local" ? temp.parent_path().parent_path().parent_path()
                                                           : temp.parent_path();
  fs::path local = user / "AppData" / "Local";
  fs::remove_all(local / "Braxel Cache Test Default");
  fs::path report = directory / "report.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  ProcessResult result = runUnderWine(executable, {}, options);
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(result.standardError, "");
  ProbeReport probe = readProbeReport(report);
  ASSERT_TRUE(probe.present);
  EXPECT_EQ(hostPathOf(probe.modulePath).parent_path().parent_path(), local / "Braxel Cache Test Default");
  fs::remove_all(local / "Braxel Cache Test Default");
}

TEST(CacheModeTest, ADamagedCopyIsSetAsideAndReplacedBeforeItRuns) {
  fs::path directory = makeTestDirectory("cache_damage");
  // A large file of three pieces for the contents check, the last one short.
  constexpr size_t kBigSize = (size_t{16} << 20) + 4321;
  fs::path app = writeApplication(directory, "damage", kBigSize);
  const struct {
    const char* what;
    bool contentsCheck;
    std::function<void(const fs::path& copy)> damage;
  } cases[] = {
      {"a file deleted", false, [](const fs::path& copy) { fs::remove(copy / "data/deep/er/file.bin"); }},
      {"a file truncated", false, [](const fs::path& copy) { fs::resize_file(copy / "lib/big.bin", 10); }},
      {"a file replaced by a directory", false,
       [](const fs::path& copy) {
         fs::remove(copy / "data/version.txt");
         fs::create_directories(copy / "data/version.txt/inside");
       }},
      {"a directory on the way made a link to a copy of it", false,
       [](const fs::path& copy) {
         fs::path elsewhere = copy.parent_path().parent_path().parent_path() / "elsewhere";
         fs::remove_all(elsewhere);
         fs::copy(copy / "data/deep", elsewhere, fs::copy_options::recursive);
         fs::remove_all(copy / "data/deep");
         fs::create_directory_symlink(elsewhere, copy / "data/deep");
       }},
      {"the main module deleted", false, [](const fs::path& copy) { fs::remove(copy / "main.dll"); }},
      {"the record deleted", false, [](const fs::path& copy) { fs::remove(copy / kRecord); }},
      {"the record damaged", false, [](const fs::path& copy) { fs::resize_file(copy / kRecord, 20); }},
      {"one byte changed, contents check", true,
       [](const fs::path& copy) {
         std::string bytes = readFileBytes(copy / "data/deep/er/file.bin");
         bytes[2500] ^= 1;
         writeFileBytes(copy / "data/deep/er/file.bin", bytes);
       }},
      {"one byte changed in a large file's last piece, contents check", true,
       [](const fs::path& copy) {
         std::string bytes = readFileBytes(copy / "lib/big.bin");
         bytes[kBigSize - 10] ^= 0x40;
         writeFileBytes(copy / "lib/big.bin", bytes);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path executable = packCached(app, directory / "cached.exe",
                                     c.contentsCheck ? std::vector<std::string>{"--cache-check", "contents"}
                                                     : std::vector<std::string>{});
    fs::path base = directory / "base";
    fs::remove_all(base);
    fs::path copy = base / kName / keyOf(executable);
    CacheRun first = runCached(executable, base);
    ASSERT_EQ(first.result.exitCode, 0) << first.result.standardError;
    c.damage(copy);
    expectRunFromWholeCopy(executable, base, copy, app);
    std::vector<std::string> left = entriesOf(base / kName);
    if (std::string(c.what).find("link") != std::string::npos && left.size() == 2) {
      // Wine cannot remove a Unix link as itself (it would remove what the link leads to), so
      // the copy set aside keeps the link and the directories on the way to it.
      ASSERT_EQ(left[0].rfind(".set-aside-", 0), 0u);
      EXPECT_TRUE(fs::is_symlink(base / kName / left[0] / "data/deep"));
      EXPECT_EQ(entriesOf(base / kName / left[0]), std::vector<std::string>{"data"});
      left.erase(left.begin());
    }
    // What was set aside is gone; nothing but the copy stays.
    EXPECT_EQ(left, std::vector<std::string>{copy.filename().string()});
  }
  // The removal of the copy set aside took the link, never what it led to.
  EXPECT_EQ(readFileBytes(directory / "elsewhere/er/file.bin"), pseudoRandomBytes(5000, 7));
}

TEST(CacheModeTest, ADamagedCopyThatAnInstanceRunsIsLeftAndTheStartRunsForItself) {
  fs::path directory = makeTestDirectory("cache_damaged_in_use");
  fs::path app = writeApplication(directory, "in-use");
  fs::path executable = packCached(app, directory / "cached.exe");
  fs::path base = directory / "base";
  fs::path copy = base / kName / keyOf(executable);
  int running = startRunningInstance(executable, base, 5000);
  ASSERT_GT(running, 0);
  fs::remove(copy / "data/version.txt");

  CacheRun run = runCached(executable, base);
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.result.standardError, "Note, the cache cannot be used (the copy is damaged and in use: '" +
                                          windowsPathOf(copy) + "'); this run unpacks for itself.\r\n");
  ASSERT_TRUE(run.report.present);
  EXPECT_EQ(hostPathOf(run.report.modulePath).parent_path().filename().string().rfind("onefile_", 0), 0u);
  EXPECT_TRUE(fs::exists(copy / "main.dll"));  // the running instance's copy is not touched
  EXPECT_EQ(waitForExit(running), 0);
  // Once it has ended, the next start replaces the copy.
  expectRunFromWholeCopy(executable, base, copy, app);
}

TEST(CacheModeTest, TwentyFirstStartsAtOncePublishOneCopyAndAllRunRight) {
  fs::path directory = makeTestDirectory("cache_concurrent");
  fs::path app = writeApplication(directory, "concurrent", 3 << 20);
  fs::path executable = packCached(app, directory / "cached.exe");
  fs::path base = directory / "base";
  std::string key = keyOf(executable);
  constexpr int kStarts = 20;
  std::vector<int> processes;
  for (int i = 0; i < kStarts; i++) {
    WineRunOptions options = optionsFor(base, directory / ("report" + std::to_string(i) + ".txt"));
    options.environment["PROBE_MAIN_EXIT"] = std::to_string(i + 1);
    processes.push_back(startUnderWine(executable, {"run" + std::to_string(i)}, options));
    ASSERT_GT(processes.back(), 0);
  }
  for (int i = 0; i < kStarts; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(waitForExit(processes[i]), i + 1);
    ProbeReport probe = readProbeReport(directory / ("report" + std::to_string(i) + ".txt"));
    ASSERT_TRUE(probe.present);
    EXPECT_EQ(hostPathOf(probe.modulePath), base / kName / key / "main.dll");
    EXPECT_EQ(utf8Of(probe.arguments.back()), "run" + std::to_string(i));
  }
  EXPECT_EQ(entriesOf(base / kName), std::vector<std::string>{key});
  expectCompleteCopy(base / kName / key, app);
}

TEST(CacheModeTest, AFirstStartKilledAtAnyMomentNeverLeavesACopyThatRuns) {
  fs::path directory = makeTestDirectory("cache_killed");
  fs::path app = writeApplication(directory, "killed", 8 << 20);
  fs::path executable = packCached(app, directory / "cached.exe");
  fs::path base = directory / "base";
  std::string key = keyOf(executable);
  fs::path copy = base / kName / key;
  // The moments lie between the launcher's first step in the cache (the application's folder
  // appears) and the end of its first start: killing Wine's own start-up is not the point.
  auto startUntilFolder = [&](const WineRunOptions& options, const std::string& marker) {
    int process = startUnderWine(executable, {marker}, options);
    EXPECT_TRUE(waitFor(std::chrono::seconds(60), [&] { return fs::exists(base / kName); }));
    return process;
  };
  fs::remove_all(base);
  int calibration = startUntilFolder(optionsFor(base, directory / "calibration.txt"), "calibration");
  auto folderSeen = std::chrono::steady_clock::now();
  ASSERT_EQ(waitForExit(calibration), 0);
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - folderSeen);
  std::mt19937 generator(static_cast<uint32_t>(getpid()));
  std::uniform_int_distribution<int> moment(0, static_cast<int>(span.count()));
  for (int i = 0; i < 15; i++) {
    int after = moment(generator);
    SCOPED_TRACE("killed " + std::to_string(after) + " ms into the start");
    fs::remove_all(base);
    WineRunOptions options = optionsFor(base, directory / "killed-report.txt");
    options.environment["PROBE_MAIN_SLEEP_MS"] = "60000";  // killed in the application at the latest
    // A marker on the command line finds the start however Wine forked it: a process that is
    // starting shows as two for a moment, and the copy would go on without its parent.
    const std::string marker = "killedstart" + std::to_string(getpid()) + "x" + std::to_string(i);
    int process = startUntilFolder(options, marker);
    ASSERT_GT(process, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    kill(process, SIGKILL);
    waitForExit(process);
    ASSERT_TRUE(waitFor(std::chrono::seconds(10), [&] {
      for (int left : wineProcessesWith(marker)) kill(left, SIGKILL);
      return wineProcessesWith(marker).empty();
    }));
    // A copy that is there is whole.
    if (fs::exists(copy)) expectCompleteCopy(copy, app);
    expectRunFromWholeCopy(executable, base, copy, app);
    // The killed start's staging directory is swept.
    EXPECT_EQ(entriesOf(base / kName), std::vector<std::string>{key});
  }
}

// A staging directory goes with its start's marker, once that start is over, wherever it ran:
// the lock tells it, not the process id in the name. Here the start that lives is another
// system's (its id means nothing to this wineserver, as one on a share or in another Wine
// prefix): it holds the marker's lock as a Unix lock, which is what Wine's lock is.
TEST(CacheModeTest, AStagingDirectoryGoesOnlyOnceItsStartIsOverWhereverItRuns) {
  fs::path directory = makeTestDirectory("cache_staging_sweep");
  fs::path executable = packCached(writeApplication(directory, "staging"), directory / "cached.exe");
  fs::path base = directory / "base";
  std::string key = keyOf(executable);
  ASSERT_EQ(runCached(executable, base).result.exitCode, 0);
  fs::path folder = base / kName;
  fs::path live = folder / ".staging-4000000-abcdefghijk";
  fs::path markerless = folder / ".staging-4000001-abcdefghijk";
  for (const fs::path& staging : {live, markerless}) writeTreeFile(staging, "half/written.bin", "partial");
  writeFileBytes(runMarkerOf(live), runMarkerContents(0));
  fs::path liveSplash = live.string() + ".splash";  // the splash's file of a start that had one
  writeFileBytes(liveSplash, "");
  int held = open(runMarkerOf(live).c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(BRAXEL_RUN_MARKER_LOCK_OFFSET);
  lock.l_len = 1;
  ASSERT_EQ(fcntl(held, F_SETLK, &lock), 0) << strerror(errno);

  CacheRun whileHeld = runCached(executable, base);
  EXPECT_EQ(whileHeld.result.exitCode, 0) << whileHeld.result.standardError;
  EXPECT_TRUE(fs::exists(live / "half/written.bin"));
  EXPECT_TRUE(fs::exists(runMarkerOf(live)));
  EXPECT_TRUE(fs::exists(liveSplash));

  close(held);  // that start is over now
  CacheRun afterwards = runCached(executable, base);
  EXPECT_EQ(afterwards.result.exitCode, 0) << afterwards.result.standardError;
  // Its directory, marker and splash file are gone; one without a marker is never touched.
  std::vector<std::string> left = {".staging-4000001-abcdefghijk", key};
  EXPECT_EQ(entriesOf(folder), left);
  EXPECT_TRUE(fs::exists(markerless / "half/written.bin"));
}

TEST(CacheModeTest, AnOldVersionStaysWhileAnInstanceRunsItAndGoesAtALaterStart) {
  fs::path directory = makeTestDirectory("cache_versions");
  fs::path one = packCached(writeApplication(directory, "one"), directory / "one.exe");
  fs::path two = packCached(writeApplication(directory, "two"), directory / "two.exe");
  std::string keyOne = keyOf(one), keyTwo = keyOf(two);
  ASSERT_NE(keyOne, keyTwo);
  fs::path base = directory / "base";
  int running = startRunningInstance(one, base, 6000);
  ASSERT_GT(running, 0);

  CacheRun newer = runCached(two, base);
  EXPECT_EQ(newer.result.exitCode, 0) << newer.result.standardError;
  EXPECT_EQ(hostPathOf(newer.report.modulePath), base / kName / keyTwo / "main.dll");
  std::vector<std::string> both = {keyOne, keyTwo};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(entriesOf(base / kName), both);  // the running instance's copy stays
  expectCompleteCopy(base / kName / keyOne, directory / "app-one");

  EXPECT_EQ(waitForExit(running), 0);
  CacheRun later = runCached(two, base);
  EXPECT_EQ(later.result.exitCode, 0) << later.result.standardError;
  EXPECT_EQ(entriesOf(base / kName), std::vector<std::string>{keyTwo});
}

TEST(CacheModeTest, PlantedLinksAndForeignDirectoriesAreNeverUsedNorFollowed) {
  fs::path directory = makeTestDirectory("cache_planted");
  fs::path app = writeApplication(directory, "planted");
  fs::path executable = packCached(app, directory / "cached.exe");
  std::string key = keyOf(executable);
  // A complete copy elsewhere, which a link planted in the cache points to.
  fs::path base = directory / "base";
  ASSERT_EQ(runCached(executable, base).result.exitCode, 0);
  fs::path outside = directory / "outside";
  fs::remove_all(outside);
  fs::rename(base / kName / key, outside);
  const std::string kNote = "Note, the cache cannot be used (";
  const struct {
    const char* what;
    std::function<fs::path()> plant;  // gives the base to use
  } cases[] = {
      {"a link in the copy's place", [&] {
         fs::create_directory_symlink(outside, base / kName / key);
         return base;
       }},
      {"a link as the application's folder", [&] {
         fs::path linkedBase = directory / "linked-base";
         fs::create_directories(linkedBase);
         fs::create_directories(directory / "elsewhere" / key);
         fs::create_directory_symlink(directory / "elsewhere", linkedBase / kName);
         return linkedBase;
       }},
      {"a link as the base", [&] {
         fs::create_directory_symlink(base, directory / "base-link");
         return directory / "base-link";
       }},
      {"an application folder of another user", [&] {
         fs::path foreignBase = directory / "foreign-base";
         fs::create_directories(foreignBase / kName);
         if (chown((foreignBase / kName).c_str(), 4321, 4321) != 0) return fs::path();
         return foreignBase;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path useBase = c.plant();
    if (useBase.empty()) {
      ADD_FAILURE() << "cannot give a directory to another user here";
      continue;
    }
    std::vector<std::string> outsideBefore = entriesOf(outside);
    CacheRun run = runCached(executable, useBase);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.standardError;
    ASSERT_TRUE(run.report.present);
    // It ran from a per-run directory, said so in one line, and left the planted tree alone.
    EXPECT_EQ(hostPathOf(run.report.modulePath).parent_path().filename().string().rfind("onefile_", 0), 0u)
        << utf8Of(run.report.modulePath);
    EXPECT_EQ(run.result.standardError.rfind(kNote, 0), 0u) << run.result.standardError;
    EXPECT_EQ(std::count(run.result.standardError.begin(), run.result.standardError.end(), '\n'), 1);
    EXPECT_EQ(entriesOf(outside), outsideBefore);
    expectCompleteCopy(outside, app);
  }
}

TEST(CacheModeTest, AFullDiskWhileExtractingEndsWithAMessageAndPublishesNothing) {
  fs::path directory = makeTestDirectory("cache_disk_full");
  fs::path app = writeApplication(directory, "full", 4 << 20);
  fs::path executable = packCached(app, directory / "cached.exe");
  fs::path small = directory / "small";
  fs::create_directories(small);
  // A file system of 1 MiB: a tmpfs, which only root may mount. The base lies below its top,
  // which Wine shows as a mount point (a reparse point).
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here (needs root): " << strerror(errno);
  }
  fs::path base = small / "base";
  CacheRun run = runCached(executable, base);
  EXPECT_EQ(run.result.exitCode, 2);
  EXPECT_EQ(run.result.standardOutput, "");
  EXPECT_EQ(run.result.standardError.rfind("Error, couldn't unpack file to target path. ([Error 112] ", 0), 0u)
      << run.result.standardError;
  EXPECT_FALSE(run.report.present);
  EXPECT_EQ(entriesOf(base / kName), std::vector<std::string>{});  // nothing published, staging gone
  umount(small.c_str());
}

TEST(CacheModeTest, TheBaseVariableIsCheckedAsStrictlyAsTheExtractionBase) {
  fs::path directory = makeTestDirectory("cache_variable");
  fs::path executable = packCached(writeApplication(directory, "variable"), directory / "cached.exe");
  for (std::string value : {std::string("relative\\dir"), windowsPathOf(directory) + "\\a\\..\\b",
                            windowsPathOf(directory) + "\\trailing\\", windowsPathOf(directory) + "\\{TEMP}",
                            windowsPathOf(directory) + "\\a\\\\b", windowsPathOf(directory) + "\\dot."}) {
    SCOPED_TRACE(value);
    fs::path report = directory / "report.txt";
    fs::remove(report);
    WineRunOptions options;
    options.environment["BRAXEL_CACHE_BASE"] = value;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    ProcessResult result = runUnderWine(executable, {}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError,
              "Note, the cache cannot be used (BRAXEL_CACHE_BASE is not a full path of plain names: '" + value +
                  "'); this run unpacks for itself.\r\n");
    ProbeReport probe = readProbeReport(report);
    ASSERT_TRUE(probe.present);
    EXPECT_EQ(hostPathOf(probe.modulePath).parent_path().filename().string().rfind("onefile_", 0), 0u);
  }
}

TEST(CacheModeTest, TheWindowsPackerWritesTheSameExecutableAndKey) {
  fs::path directory = makeTestDirectory("cache_windows_packer");
  fs::path app = writeApplication(directory, "windows");
  for (std::string check : {"listing", "contents"}) {
    SCOPED_TRACE(check);
    fs::path linuxPacked = packCached(app, directory / "linux.exe", {"--cache-check", check});
    fs::path windows = directory / "windows.exe";
    fs::remove(windows);
    ProcessResult packed =
        runUnderWine(windowsBuildDirectory() / "braxel-pack.exe",
                     {"pack", windowsPathOf(app), "--main", "main.dll", "-o", windowsPathOf(windows), "-q", "--cache",
                      "--cache-name", kName, "--cache-check", check});
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    EXPECT_EQ(keyOf(windows), keyOf(linuxPacked));
    EXPECT_EQ(readFileBytes(windows), readFileBytes(linuxPacked));
  }
}

}  // namespace
