// The child never outlives its launcher: a parent ended from outside, as Task Manager or a
// crash ends it, takes its child with it at once through the job it put the child in, while
// a program that the application itself started goes on running; and a console event that
// comes just as the child is being started finds it or prevents it, never misses it.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/host/launch_support.h"

namespace {

using namespace launch_test;

// Waits up to timeout for condition; returns whether it came true.
template <typename Condition>
bool waitFor(std::chrono::milliseconds timeout, Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ChildLifetimeTest, AParentKilledFromOutsideTakesTheChildButNotWhatTheApplicationStarted) {
  fs::path directory = makeTestDirectory("child_lifetime");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  const std::string marker = "lifetime" + std::to_string(getpid());
  const std::string grandchildMarker = "grandchild" + std::to_string(getpid());
  fs::path report = directory / "report.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  options.environment["PROBE_MAIN_SLEEP_MS"] = "60000";
  options.environment["PROBE_MAIN_START"] =
      windowsPathOf(windowsBuildDirectory() / "console_child.exe") + " 60000 0 " + grandchildMarker;
  int parent = startUnderWine(launcher, {marker}, options);
  ASSERT_GT(parent, 0);
  // The report comes after the grandchild has been started.
  ASSERT_TRUE(waitFor(std::chrono::seconds(60), [&] { return fs::exists(report); })) << "the application never ran";
  std::vector<int> launchers = wineProcessesWith(marker);
  std::vector<int> grandchildren = wineProcessesWith(grandchildMarker);
  ASSERT_EQ(launchers.size(), 2u) << "parent and child";
  ASSERT_EQ(grandchildren.size(), 1u);
  int child = launchers[0] == parent ? launchers[1] : launchers[0];

  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  EXPECT_TRUE(waitFor(std::chrono::seconds(1), [&] { return !hostProcessRuns(child); }))
      << "the child outlived its parent";
  // A program the application started is none of the launcher's business.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(hostProcessRuns(grandchildren[0])) << "the application's own program was ended";

  kill(grandchildren[0], SIGKILL);
  if (hostProcessRuns(child)) kill(child, SIGKILL);
  // The parent had no chance to remove its directory.
  ProbeReport probe = readProbeReport(report);
  if (probe.present) fs::remove_all(hostPathOf(windowsDirectoryOf(probe.modulePath)));
}

// The event lands between the launch's last look for a stop and the child's publication,
// through a seam in the real run sequence: the child is never run, the handler removes the
// directory, and the run ends as an interrupted one.
TEST(ChildLifetimeTest, AnEventAsTheChildStartsLeavesNoChildAndNoDirectory) {
  fs::path directory = makeTestDirectory("child_lifetime_race");
  fs::path report = directory / "report.txt";
  WineRunOptions options;
  options.environment["LAUNCH_PROBE_RACE"] = "1";
  options.environment["LAUNCH_PROBE_REPORT"] = windowsPathOf(report);
  options.environment["LAUNCH_PROBE_CHILD"] = std::nullopt;
  ProcessResult result = runUnderWine(windowsBuildDirectory() / "launch_failure_probe.exe", {"one"}, options);
  EXPECT_EQ(result.exitCode, 0x3A);  // the low 8 bits of 0xC000013A
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "") << "the child ran";
  std::u16string extraction = fromHex(readFileBytes(report));
  ASSERT_FALSE(extraction.empty());
  EXPECT_FALSE(fs::exists(hostPathOf(extraction))) << narrow(extraction);
}

}  // namespace
