// A parent run removes what runs that are over left in its temporary directory, and nothing
// else: planted directories whose markers say their runs are over go, with their splash files;
// the directory of a running instance, a directory without a marker (one named after the
// running instance, made after it started), a link with a matching name and a marker, names
// that only look alike and a file survive. Hundreds of stale directories are swept a bounded part at a time, over
// several runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/launch_support.h"
#include "tests/support/stale_run.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

// Ids that no process has under Wine (Windows ids are multiples of 4, and small).
std::string deadId(int index) { return std::to_string(4000000000u + 4u * static_cast<unsigned>(index)); }

// A directory of a run that is over, its marker beside it unless the run left none.
void plantTree(const fs::path& directory, int files, bool withMarker = true) {
  fs::create_directories(directory / "lib");
  for (int i = 0; i < files; i++) writeFileBytes(directory / (i % 2 ? "lib" : "") / ("f" + std::to_string(i)), "x");
  if (withMarker) plantMarkerOfRunThatIsOver(directory);
}

fs::path buildSweepApplication(const fs::path& directory) {
  return buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}, {u"data.txt", "data"}});
}

std::string launchWithTemp(const fs::path& launcher, const fs::path& temp) {
  ProcessResult result = runUnderWineWithTemp(launcher, {}, temp);
  return std::to_string(result.exitCode) + " [" + result.standardOutput + result.standardError + "]";
}

TEST(StaleSweepRunTest, OnlyDirectoriesOfRunsThatAreOverAreRemoved) {
  fs::path directory = makeTestDirectory("stale_sweep");
  fs::path temp = directory / "temp";
  fs::create_directories(temp);
  fs::path launcher = buildSweepApplication(directory);

  // A running instance in the same temporary directory.
  const std::string marker = "sweeprunning" + std::to_string(getpid());
  fs::path report = directory / "running.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  options.environment["PROBE_MAIN_SLEEP_MS"] = "120000";
  std::string line = "set TEMP=" + windowsPathOf(temp) + "&& set TMP=" + windowsPathOf(temp) + "&& " +
                     windowsPathOf(launcher) + " " + marker;
  int running = startUnderWine("cmd", {"/c", line}, options);
  ASSERT_GT(running, 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ProbeReport probe = readProbeReport(report);
  ASSERT_TRUE(probe.present) << "the running instance never ran";
  fs::path runningDirectory = hostPathOf(windowsDirectoryOf(probe.modulePath));
  std::string runningId = utf8Of(probe.variables["BRAXEL_ONEFILE_PARENT"].value_or(u""));
  ASSERT_FALSE(runningId.empty());

  const std::vector<fs::path> gone = {temp / ("onefile_" + deadId(0) + "_000001_deadDEADdea"),
                                      temp / ("onefile_" + deadId(1) + "_123456_a-b_c-d_e-f"),
                                      temp / ("onefile_" + deadId(2) + "_999999_AAAAAAAAAAA")};
  for (const fs::path& stale : gone) plantTree(stale, 6);
  // Made now, after the running instance started: its id still belongs to that instance.
  fs::path younger = temp / ("onefile_" + runningId + "_000000_BBBBBBBBBBB");
  plantTree(younger, 2, false);
  fs::path outside = directory / "outside";
  plantTree(outside, 2, false);
  fs::path link = temp / ("onefile_" + deadId(3) + "_000000_CCCCCCCCCCC");
  fs::create_directory_symlink(outside, link);
  plantMarkerOfRunThatIsOver(link);
  const std::vector<fs::path> lookalikes = {temp / ("onefile_" + deadId(4) + "_00000_DDDDDDDDDDD"),
                                            temp / ("onefile_" + deadId(5) + "_000000_DDDDDDDDDD"),
                                            temp / ("onefile_x" + deadId(6) + "_000000_DDDDDDDDDDD"),
                                            temp / ("Onefile_" + deadId(7) + "_000000_DDDDDDDDDDD")};
  for (const fs::path& lookalike : lookalikes) plantTree(lookalike, 1);
  fs::path file = temp / ("onefile_" + deadId(8) + "_000000_EEEEEEEEEEE");
  writeFileBytes(file, "a file, not a directory");
  plantMarkerOfRunThatIsOver(file);
  // The splash's file of a run that had one goes with its directory; one of a directory without
  // a marker stays, and a link in its place is not followed.
  auto splashFileOf = [](const fs::path& run) { return fs::path(run.string() + ".splash"); };
  writeFileBytes(splashFileOf(gone[0]), "");
  writeFileBytes(splashFileOf(younger), "");
  fs::create_symlink(outside / "f0", splashFileOf(gone[1]));

  EXPECT_EQ(launchWithTemp(launcher, temp), "0 []");

  for (const fs::path& stale : gone) EXPECT_FALSE(fs::exists(stale) || fs::exists(runMarkerOf(stale))) << stale;
  EXPECT_TRUE(fs::exists(runningDirectory / "data.txt"));
  EXPECT_TRUE(fs::exists(younger / "f0"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(outside / "f0") && fs::exists(outside / "lib" / "f1"));
  for (const fs::path& lookalike : lookalikes) EXPECT_TRUE(fs::exists(lookalike / "f0")) << lookalike;
  EXPECT_EQ(readFileBytes(file), "a file, not a directory");
  EXPECT_FALSE(fs::exists(splashFileOf(gone[0])));
  EXPECT_TRUE(fs::exists(splashFileOf(younger)));
  EXPECT_TRUE(fs::is_symlink(splashFileOf(gone[1])));
  fs::remove(splashFileOf(gone[1]));

  for (int pid : wineProcessesWith(marker)) kill(pid, SIGKILL);
  waitpid(running, nullptr, 0);
  fs::remove(link);
  fs::remove(runMarkerOf(link));
  fs::remove_all(temp);
}

// Far more than one sweep's budget can remove: each run takes a part, the launch itself goes
// on as ever, and a few runs later nothing is left.
TEST(StaleSweepRunTest, HundredsOfStaleDirectoriesAreSweptABoundedPartPerRun) {
  fs::path directory = makeTestDirectory("stale_sweep_many");
  fs::path temp = directory / "temp";
  fs::create_directories(temp);
  fs::path launcher = buildSweepApplication(directory);
  const int kPlanted = 200;
  for (int i = 0; i < kPlanted; i++) plantTree(temp / ("onefile_" + deadId(i) + "_000000_AAAAAAAAAAA"), 10);
  auto left = [&] {
    return std::count_if(fs::directory_iterator(temp), fs::directory_iterator(),
                         [](const fs::directory_entry& entry) { return entry.is_directory(); });
  };

  EXPECT_EQ(launchWithTemp(launcher, temp), "0 []");
  long afterFirst = left();
  EXPECT_GT(afterFirst, 0) << "one run swept everything: the sweep is not bounded";
  EXPECT_LT(afterFirst, kPlanted) << "one run swept nothing";
  for (int run = 0; run < 100 && left() > 0; run++) {
    ASSERT_EQ(launchWithTemp(launcher, temp), "0 []");
  }
  EXPECT_EQ(left(), 0);
  EXPECT_TRUE(fs::is_empty(temp)) << "markers left behind";
}

}  // namespace
