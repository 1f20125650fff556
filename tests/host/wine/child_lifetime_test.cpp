// The child never outlives its launcher: a parent ended from outside, as Task Manager or a
// crash ends it, takes its child with it at once through the job it put the child in, while
// a program that the application itself started goes on running; and a console event that
// comes just as the child is being started finds it or prevents it, never misses it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

// Each process as /proc shows it, for a message: its stat line (id, state, parent, start) and
// its command line.
std::string describeProcesses(const std::vector<int>& pids) {
  std::string text;
  for (int pid : pids) {
    std::string commandLine = procFile(pid, "cmdline");
    std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
    text += "\n  " + procFile(pid, "stat").substr(0, 120) + "\n    " + commandLine;
  }
  return text;
}

TEST(ChildLifetimeTest, AParentKilledFromOutsideTakesTheChildButNotWhatTheApplicationStarted) {
  fs::path directory = makeTestDirectory("child_lifetime");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  // Each ends in a letter: no test process's id then makes another's marker part of its own.
  const std::string marker = "lifetime" + std::to_string(getpid()) + "x";
  const std::string grandchildMarker = "grandchild" + std::to_string(getpid()) + "x";
  fs::path report = directory / "report.txt";
  WineRunOptions options;
  options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
  options.environment["PROBE_MAIN_SLEEP_MS"] = "60000";
  options.environment["PROBE_MAIN_START"] =
      windowsPathOf(windowsBuildDirectory() / "console_child.exe") + " 60000 0 " + grandchildMarker;
  int parent = startUnderWine(launcher, {marker}, options);
  ASSERT_GT(parent, 0);
  // The report comes after the grandchild has been started. A parent that ends first says why
  // the application never ran; one still running then is ended with what it started.
  int parentStatus = -1;
  bool reported = waitFor(std::chrono::seconds(60), [&] {
    return fs::exists(report) || waitpid(parent, &parentStatus, WNOHANG) == parent;
  }) && fs::exists(report);
  if (!reported) {
    std::vector<int> left = wineProcessesWith(marker);
    std::vector<int> leftGrandchildren = wineProcessesWith(grandchildMarker);
    for (int pid : left) kill(pid, SIGKILL);
    for (int pid : leftGrandchildren) kill(pid, SIGKILL);
    bool stillRunning = parentStatus == -1;
    if (stillRunning) waitpid(parent, &parentStatus, 0);
    std::string parentEnd = stillRunning ? "was still running"
                            : WIFEXITED(parentStatus) ? "ended with " + std::to_string(WEXITSTATUS(parentStatus))
                                                      : "was ended by signal " + std::to_string(WTERMSIG(parentStatus));
    FAIL() << "the application never ran; the parent " << parentEnd << ", " << left.size() << " launcher and "
           << leftGrandchildren.size() << " grandchild processes were left";
  }
  // A process that is starting another shows, for a moment, as two: Wine forks it before the
  // new program replaces the copy. So the count is taken once it holds.
  std::vector<int> launchers, grandchildren;
  waitFor(std::chrono::seconds(5), [&] {
    launchers = wineProcessesWith(marker);
    grandchildren = wineProcessesWith(grandchildMarker);
    return launchers.size() == 2 && grandchildren.size() == 1;
  });
  ASSERT_EQ(launchers.size(), 2u) << "parent and child" << describeProcesses(launchers);
  ASSERT_EQ(grandchildren.size(), 1u) << describeProcesses(grandchildren);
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
  std::u16string extraction = readReport(report).text("extraction");
  ASSERT_FALSE(extraction.empty());
  EXPECT_FALSE(fs::exists(hostPathOf(extraction))) << utf8Of(extraction);
}

std::set<fs::path> entriesOf(const fs::path& directory) {
  std::set<fs::path> entries;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) entries.insert(entry.path());
  return entries;
}

// The launcher parent among the processes whose command line holds marker: the one that
// started first, leaving out the cmd that set its temporary directory.
int launcherParentWith(const std::string& marker) {
  int oldest = -1;
  unsigned long long oldestStart = 0;
  for (int pid : wineProcessesWith(marker)) {
    // cmd's own arguments, split at spaces in /proc, hold the assignment.
    if (procFile(pid, "cmdline").find("TEMP=") != std::string::npos) continue;
    std::string stat = procFile(pid, "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    for (int i = 3; i <= 22 && fields >> field; i++) {
      if (i == 22) start = std::stoull(field);
    }
    if (oldest < 0 || start < oldestStart) {
      oldest = pid;
      oldestStart = start;
    }
  }
  return oldest;
}

// The parent killed outright at moments spread over its whole run (starting, extracting,
// starting the child, waiting for it), many times: no process of those runs is left, and the
// next launch in the same temporary directory removes every directory they left.
TEST(ChildLifetimeTest, AParentKilledAtAnyMomentLeavesNothingAfterTheNextLaunch) {
  fs::path directory = makeTestDirectory("child_lifetime_killed");
  fs::path temp = directory / "temp";
  fs::create_directories(temp);
  std::string noise(8 << 20, '\0');
  uint32_t state = 99;
  for (char& c : noise) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  fs::path launcher = buildApplication(directory, "app",
                                       {{u"main.dll", fixtureBytes("probe_main.dll")}, {u"lib\\noise.bin", noise}});
  WineRunOptions options;
  options.environment["PROBE_MAIN_SLEEP_MS"] = "1500";
  const int kRuns = 10;
  for (int run = 0; run < kRuns; run++) {
    const std::string marker = "killed" + std::to_string(getpid()) + "x" + std::to_string(run);
    SCOPED_TRACE(marker);
    std::string line = "set TEMP=" + windowsPathOf(temp) + "&& set TMP=" + windowsPathOf(temp) + "&& " +
                       windowsPathOf(launcher) + " " + marker;
    std::set<fs::path> before = entriesOf(temp);
    int shell = startUnderWine("cmd", {"/c", line}, options);
    ASSERT_GT(shell, 0);
    // Counted from the moment the parent creates its directory: from the first file written,
    // through the child's start, to well into the application's run. (Killed earlier, while
    // Wine itself starts the process, Wine 8.0 leaves cmd waiting for ever.)
    ASSERT_TRUE(waitFor(std::chrono::seconds(30), [&] {
      std::set<fs::path> now = entriesOf(temp);
      return std::any_of(now.begin(), now.end(), [&](const fs::path& entry) { return !before.count(entry); });
    }));
    int parent = launcherParentWith(marker);
    ASSERT_GT(parent, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(run * 2000 / kRuns));
    kill(parent, SIGKILL);
    waitpid(shell, nullptr, 0);
    // Wine 8.0 takes up to a few seconds to end the job's processes when the parent is
    // killed at some moments (seen: 2.5 s), where it takes milliseconds at others.
    EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return wineProcessesWith(marker).empty(); }))
        << "a process of the killed run is left";
    for (int pid : wineProcessesWith(marker)) kill(pid, SIGKILL);
  }

  ProcessResult next = runUnderWineWithTemp(launcher, {}, temp);
  EXPECT_EQ(next.exitCode, 0) << next.standardOutput << next.standardError;
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp)) left.push_back(entry.path());
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
}

}  // namespace
