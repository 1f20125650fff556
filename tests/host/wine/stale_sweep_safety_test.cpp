// What the sweep may never do, in an extraction base that others share: follow a link or touch
// what another user made, remove the directory of a run it cannot see (a live run in a second
// Wine prefix, whose wineserver is a process namespace of its own), or let a planted directory
// of tens of thousands of entries cost a start more than its bound. Every launch here still
// runs its application as ever.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/stale_run.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

// A user id that no test runs as: the attacker's, where the test may give files away (root).
constexpr uid_t kOtherUser = 65534;

// A launcher whose extraction base is base (a host directory, written as its Z: path).
fs::path packWithBase(const fs::path& directory, const fs::path& base) {
  fs::path app = directory / "app";
  writeTreeFile(app, "main.dll", fixtureBytes("probe_main.dll"));
  writeTreeFile(app, "data.txt", "data");
  fs::path launcher = directory / "packed.exe";
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", launcher.string(), "-q",
                                        "--extract-base", windowsPathOf(base)});
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
  return launcher;
}

std::string launch(const fs::path& launcher, const WineRunOptions& options = {}) {
  ProcessResult result = runUnderWine(launcher, {}, options);
  return std::to_string(result.exitCode) + " [" + result.standardOutput + result.standardError + "]";
}

// A base that every user may write into, as /tmp is (mode 1777).
fs::path sharedBase(const fs::path& directory) {
  fs::path base = directory / "shared";
  fs::create_directories(base);
  EXPECT_EQ(chmod(base.c_str(), 01777), 0);
  return base;
}

// The victim's own files outside the base: a file, a directory with contents, an empty one.
struct Victim {
  fs::path file, directory, empty;
};

Victim plantVictim(const fs::path& root) {
  Victim victim = {root / "letter.txt", root / "documents", root / "empty"};
  writeTreeFile(root, "letter.txt", "the victim's letter");
  writeTreeFile(root, "documents/report.txt", "the victim's report");
  fs::create_directories(victim.empty);
  return victim;
}

void expectVictimUntouched(const Victim& victim) {
  EXPECT_EQ(readFileBytes(victim.file), "the victim's letter");
  EXPECT_EQ(readFileBytes(victim.directory / "report.txt"), "the victim's report");
  EXPECT_TRUE(fs::is_directory(victim.empty));
}

// A shared base, a launcher that extracts there, and the victim's files beside it.
struct SharedBaseScene {
  fs::path directory, base, launcher;
  Victim victim;
};

SharedBaseScene makeSharedBaseScene(const std::string& name) {
  SharedBaseScene scene;
  scene.directory = makeTestDirectory(name);
  scene.base = sharedBase(scene.directory);
  scene.launcher = packWithBase(scene.directory, scene.base);
  scene.victim = plantVictim(scene.directory / "victim");
  return scene;
}

// Links to each of the victim's entries in directory, as an attacker plants them.
std::vector<fs::path> plantLinksTo(const Victim& victim, const fs::path& directory) {
  fs::create_directories(directory);
  std::vector<fs::path> links = {directory / "letter.txt", directory / "documents", directory / "empty"};
  fs::create_symlink(victim.file, links[0]);
  fs::create_directory_symlink(victim.directory, links[1]);
  fs::create_directory_symlink(victim.empty, links[2]);
  return links;
}

// Gives path (not what it links to) to another user; false where this test may not.
bool giveAway(const fs::path& path) { return geteuid() == 0 && lchown(path.c_str(), kOtherUser, kOtherUser) == 0; }

// Another user plants, in a base both share, a directory of the launcher's name form full of
// links to the victim's files, and a marker beside it that says its run is over; a second one
// whose marker is a link to a real marker of the victim's. One launch by the victim touches
// none of it. Run as root, the planted entries belong to another user, as they would; run as
// a user who cannot give files away, they belong to the victim, and the rule that no link is
// followed alone keeps the victim's files.
TEST(StaleSweepSafetyTest, WhatAnotherUserPlantsInASharedBaseIsNeitherFollowedNorRemoved) {
  SharedBaseScene scene = makeSharedBaseScene("stale_sweep_planted");
  const fs::path& directory = scene.directory;
  const fs::path& base = scene.base;
  const Victim& victim = scene.victim;

  fs::path planted = base / "onefile_4000000_654321_ZZZZZZZZZZZ";
  std::vector<fs::path> links = plantLinksTo(victim, planted);
  plantMarkerOfRunThatIsOver(planted);
  // The victim's own run that is over, elsewhere: the second marker points at its marker.
  fs::path victimRun = directory / "victim" / "onefile_4000004_000000_YYYYYYYYYYY";
  fs::create_directories(victimRun);
  plantMarkerOfRunThatIsOver(victimRun);
  fs::path linkedMarkerRun = base / "onefile_4000008_000000_XXXXXXXXXXX";
  plantLinksTo(victim, linkedMarkerRun);
  fs::create_symlink(runMarkerOf(victimRun), runMarkerOf(linkedMarkerRun));
  bool otherUser = true;
  for (const fs::path& path : {planted, links[0], links[1], links[2], runMarkerOf(planted), linkedMarkerRun,
                               runMarkerOf(linkedMarkerRun)}) {
    otherUser = giveAway(path) && otherUser;
  }
  RecordProperty("plantedByAnotherUser", otherUser ? "yes" : "no");

  EXPECT_EQ(launch(scene.launcher), "0 []");

  expectVictimUntouched(victim);
  EXPECT_TRUE(fs::is_directory(victimRun));
  for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
  EXPECT_EQ(readFileBytes(runMarkerOf(planted)), runMarkerContents(0));
  EXPECT_TRUE(fs::is_symlink(runMarkerOf(linkedMarkerRun)));
  EXPECT_TRUE(fs::is_symlink(linkedMarkerRun / "letter.txt"));
  fs::remove_all(directory);
}

// A run of the victim's own that is over, whose application left links behind: the sweep
// removes everything in its directory but the links (which it cannot remove under Wine 8
// without removing what they point to), and so the directory and its marker stay. A run that
// left only plain files goes whole, its marker with it.
TEST(StaleSweepSafetyTest, ARunThatIsOverGoesButNoLinkInItIsFollowed) {
  SharedBaseScene scene = makeSharedBaseScene("stale_sweep_own_links");
  const fs::path& base = scene.base;
  const Victim& victim = scene.victim;

  fs::path withLinks = base / "onefile_4000000_000000_AAAAAAAAAAA";
  std::vector<fs::path> links = plantLinksTo(victim, withLinks / "lib");
  fs::path plain = base / "onefile_4000004_000000_BBBBBBBBBBB";
  for (const fs::path& run : {withLinks, plain}) {
    writeTreeFile(run, "main.dll", "module");
    writeTreeFile(run, "lib/runtime.bin", "runtime");
    plantMarkerOfRunThatIsOver(run);
  }
  // A directory without a marker: nothing proves that its run is over.
  fs::path unclaimed = base / "onefile_4000008_000000_CCCCCCCCCCC";
  writeTreeFile(unclaimed, "main.dll", "module");

  EXPECT_EQ(launch(scene.launcher), "0 []");

  expectVictimUntouched(victim);
  for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link;
  EXPECT_FALSE(fs::exists(withLinks / "main.dll"));
  EXPECT_FALSE(fs::exists(withLinks / "lib" / "runtime.bin"));
  EXPECT_TRUE(fs::exists(runMarkerOf(withLinks)));
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_FALSE(fs::exists(runMarkerOf(plain)));
  EXPECT_TRUE(fs::exists(unclaimed / "main.dll"));
  fs::remove_all(scene.directory);
}

// A second Wine prefix, made once per build tree, with a wineserver of its own: its processes
// and their ids are invisible to the project's prefix, as another machine's are.
fs::path secondPrefix() {
  fs::path prefix = fs::path(BRAXEL_TEST_WORK_DIR) / "second_prefix";
  if (!fs::exists(prefix / "system.reg")) {
    fs::remove_all(prefix);
    EXPECT_EQ(runInWinePrefix(prefix, "wineboot -i && wineserver -w"), 0);
  }
  runInWinePrefix(prefix, "(wineserver -p &) ; wineboot");
  return prefix;
}

// One base, two prefixes: while a run in the second prefix reads from its directory, a launch
// in the first leaves that directory alone, although the process id in its name means nothing
// there; once the second prefix's wineserver is gone, and its run with it, the next launch in
// the first removes what that run left.
TEST(StaleSweepSafetyTest, ALiveRunThatTheSweepCannotSeeKeepsItsDirectory) {
  fs::path directory = makeTestDirectory("stale_sweep_two_prefixes");
  fs::path base = directory / "base";
  fs::path launcher = packWithBase(directory, base);
  fs::path prefix = secondPrefix();
  const std::string marker = "sweepprefix" + std::to_string(getpid());

  fs::path report = directory / "report.txt";
  WineRunOptions options;
  options.environment["WINEPREFIX"] = prefix.string();
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  options.environment["PROBE_MAIN_SLEEP_MS"] = "120000";
  int running = startUnderWine(launcher, {marker}, options);
  ASSERT_GT(running, 0);
  ProbeReport probe;
  ASSERT_TRUE(waitFor(std::chrono::seconds(60), [&] {
    probe = readProbeReport(report);
    return probe.modulePath.size() > 3;
  })) << "the run in the second prefix never ran";
  fs::path live = hostPathOf(windowsDirectoryOf(probe.modulePath));
  ASSERT_TRUE(fs::exists(live / "data.txt")) << live;

  EXPECT_EQ(launch(launcher), "0 []");
  EXPECT_EQ(readFileBytes(live / "data.txt"), "data") << "the sweep removed a live run's directory";
  EXPECT_TRUE(fs::exists(runMarkerOf(live)));

  // The whole second prefix ends at once, as a machine does when it loses power: its run
  // removes nothing, and the lock it held goes with its wineserver.
  runInWinePrefix(prefix, "wineserver -k");
  waitpid(running, nullptr, 0);
  for (int pid : wineProcessesWith(marker)) kill(pid, SIGKILL);
  ASSERT_TRUE(fs::exists(live / "data.txt"));
  EXPECT_EQ(launch(launcher), "0 []");
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(fs::exists(runMarkerOf(live)));
  fs::remove_all(directory);
}

// The bound holds inside a directory: one directory of twenty thousand files goes a part per
// launch, and a few launches later it is gone. Forty thousand read-only files, which no sweep
// can remove (the launcher changes no attributes), cost one launch its bound and are then left
// alone for a while: the marker counts the sweeps that removed nothing, its last write is the
// time of the last, and a sweep only tries again once the delay since then has passed.
TEST(StaleSweepSafetyTest, ADirectoryOfTensOfThousandsOfEntriesCostsAStartOnlyItsBound) {
  fs::path directory = makeTestDirectory("stale_sweep_large");
  fs::path base = directory / "base";
  fs::path launcher = packWithBase(directory, base);

  fs::path large = base / "onefile_4000000_000000_AAAAAAAAAAA";
  const int kFiles = 20000;
  fs::create_directories(large);
  for (int i = 0; i < kFiles; i++) writeFileBytes(large / ("f" + std::to_string(i)), "x");
  plantMarkerOfRunThatIsOver(large);
  auto left = [&] { return fs::exists(large) ? std::distance(fs::directory_iterator(large), fs::directory_iterator()) : 0; };

  EXPECT_EQ(launch(launcher), "0 []");
  long afterFirst = left();
  EXPECT_GT(afterFirst, 0) << "one launch removed the whole directory: the bound does not hold inside it";
  EXPECT_LT(afterFirst, kFiles) << "one launch removed nothing";
  for (int run = 0; run < 400 && fs::exists(large); run++) {
    ASSERT_EQ(launch(launcher), "0 []");
  }
  EXPECT_FALSE(fs::exists(large));
  EXPECT_FALSE(fs::exists(runMarkerOf(large)));

  fs::path readOnly = base / "onefile_4000004_000000_BBBBBBBBBBB";
  const int kReadOnlyFiles = 40000;
  fs::create_directories(readOnly);
  for (int i = 0; i < kReadOnlyFiles; i++) {
    fs::path file = readOnly / ("r" + std::to_string(i));
    writeFileBytes(file, "x");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  plantMarkerOfRunThatIsOver(readOnly);
  fs::path readOnlyMarker = runMarkerOf(readOnly);
  const struct {
    const char* name;
    std::chrono::hours lastSweepFromNow;  // the marker's last write, set before the launch
    int fruitlessSweeps;                  // what the marker counts after it
  } steps[] = {
      {"the first sweep", std::chrono::hours(0), 1},
      // A last write later than now (here: set so) is as recent as it gets.
      {"a sweep within the delay", std::chrono::hours(1), 1},
      {"a sweep once the delay has passed", -std::chrono::hours(1), 2},
      {"within the doubled delay", std::chrono::hours(1), 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.lastSweepFromNow.count() != 0) {
      fs::last_write_time(readOnlyMarker, fs::file_time_type::clock::now() + step.lastSweepFromNow);
    }
    EXPECT_EQ(launch(launcher), "0 []");
    EXPECT_EQ(readFileBytes(readOnlyMarker), runMarkerContents(step.fruitlessSweeps));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(readOnly), fs::directory_iterator()), kReadOnlyFiles);
  fs::permissions(readOnly, fs::perms::all);
  fs::remove_all(directory);
}

}  // namespace
