// No thread of a launcher ends while its process runs. Under Wine 8 a thread that ends by itself
// now and then takes the whole process down with exit code 0 (platform/launcher_threads.h); the
// writers, the thread that makes directories ahead of them and the session window's thread wait
// for other work or the end of the process instead. Observed through Wine's record of the
// calls a thread makes as it ends (WINEDEBUG=+pid,+thread:
// "<pid>:<tid>:trace:thread:NtQueryInformationThread (0xfffffffffffffffe,12,..." is a thread
// asking whether it is the process's last, which only a thread that ends by itself does).
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

TEST(LaunchThreadsTest, NoThreadOfTheParentOrTheChildEndsBeforeItsProcess) {
  fs::path directory = makeTestDirectory("launch_threads");
  // Enough files that every writer starts and a thread makes the directories ahead of them;
  // the application runs past the session window's start, so its thread has made its window,
  // or failed to, while the parent still runs.
  std::vector<AppFile> files = {{u"main.dll", fixtureBytes("reliability_main.dll")}};
  for (int i = 0; i < 40; i++) {
    std::string name = "data\\d" + std::to_string(i % 8) + "\\file" + std::to_string(i) + ".txt";
    files.push_back({std::u16string(name.begin(), name.end()), "x"});
  }
  fs::path launcher = buildApplication(directory, "threads", files);
  WineRunOptions options;
  options.environment["WINEDEBUG"] = "+pid,+thread";
  ProcessResult run = runUnderWine(launcher, {"isolate", windowsPathOf(directory / "report.txt"), "7", "600"}, options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0x5007 & 0xFF) << run.standardError;  // a shell sees the low 8 bits only
  EXPECT_TRUE(fs::exists(directory / "report.txt")) << "the application did not run";

  static const std::regex ending(R"(^([0-9a-f]+):([0-9a-f]+):trace:thread:NtQueryInformationThread \(0xfffffffffffffffe,12,)");
  std::istringstream lines(run.standardError);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    EXPECT_FALSE(std::regex_search(line, match, ending)) << "a thread ended before its process: " << line;
  }
}

}  // namespace
