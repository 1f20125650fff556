// Log-off and shutdown: a launcher started without a console gets no console event when the
// session ends, only the messages the system sends to top-level windows. Under Wine in a prefix
// of the test's own, with the null graphics driver (windows exist, nothing is drawn),
// `wineboot --end-session` ends the session as Windows would: the application's child is
// gone and the extraction directory removed. The same launcher ends as ever when the session
// does not. A launcher that runs a program (pack --run) loses its program the same way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

// A prefix of the test's own, made once per build tree, whose graphics driver is the null one,
// with its own wineserver kept warm for the test.
fs::path sessionPrefix() {
  fs::path prefix = fs::path(BRAXEL_TEST_WORK_DIR) / "session_prefix";
  if (!fs::exists(prefix / "user.reg") || readFileBytes(prefix / "user.reg").find("\"Graphics\"=\"null\"") == std::string::npos) {
    fs::remove_all(prefix);
    fs::create_directories(prefix);
    EXPECT_EQ(runInWinePrefix(prefix, "wineboot -i && wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f && "
                                  "wineserver -w"),
              0);
  }
  runInWinePrefix(prefix, "(wineserver -p &) ; wineboot");
  return prefix;
}

// The host path of a Windows path on drive C: of prefix.
fs::path inPrefix(const fs::path& prefix, const std::u16string& windowsPath) {
  std::string path = utf8Of(windowsPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return prefix / "drive_c" / path.substr(3);
}

// The same for a launcher that runs a program (pack --run), which it starts itself: the
// program is gone when the session ends, and so is the extraction directory. In the test
// above, which owns the prefix's wineserver.
void expectTheSessionEndingEndsARunProgram(const fs::path& prefix) {
  fs::path directory = makeTestDirectory("session_end_run");
  fs::path app = directory / "app";
  writeTreeFile(app, "bin/tool.exe", readFileBytes(windowsBuildDirectory() / "run_programs" / "run_probe_gui.exe"));
  fs::path launcher = directory / "run.exe";
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--run", "bin/tool.exe", "-o", launcher.string(), "-q"});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  const std::string marker = "session_run" + std::to_string(getpid());
  fs::path report = directory / "report.txt", heartbeat = directory / "heartbeat";
  WineRunOptions options;
  options.environment["WINEPREFIX"] = prefix.string();
  options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
  options.environment["RUN_PROBE_HEARTBEAT"] = windowsPathOf(heartbeat);
  options.environment["RUN_PROBE_LIFETIME_MS"] = "60000";
  int parent = startUnderWine(launcher, {marker}, options);
  ASSERT_GT(parent, 0);
  std::u16string programPath;
  ASSERT_TRUE(waitFor(std::chrono::seconds(60), [&] {
    std::string text = readFileBytes(report);
    size_t at = text.find("arg0 "), end = text.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return false;
    programPath = fromHex(text.substr(at + 5, end - at - 5));
    return fs::exists(heartbeat);
  })) << "the program never ran";
  fs::path extraction = inPrefix(prefix, windowsDirectoryOf(windowsDirectoryOf(programPath)));
  EXPECT_TRUE(fs::exists(extraction / "bin" / "tool.exe")) << extraction;
  std::string findWindow = "wine " + shellQuoted((windowsBuildDirectory() / "window_probe.exe").string()) +
                           " BraxelOnefileSession";
  EXPECT_TRUE(waitFor(std::chrono::seconds(30), [&] { return runInWinePrefix(prefix, findWindow) == 0; }))
      << "the launcher never made its session window";
  EXPECT_EQ(runInWinePrefix(prefix, "wineboot --end-session"), 0);
  EXPECT_TRUE(waitFor(std::chrono::seconds(20), [&] { return waitpid(parent, nullptr, WNOHANG) == parent; }))
      << "the launcher went on running";
  EXPECT_TRUE(waitFor(std::chrono::seconds(5), [&] { return wineProcessesWith(marker).empty(); }))
      << "the program outlived the session";
  EXPECT_FALSE(fs::exists(extraction)) << extraction;

  for (int pid : wineProcessesWith(marker)) kill(pid, SIGKILL);
  if (waitpid(parent, nullptr, WNOHANG) == 0) {
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
  }
  fs::remove_all(extraction);
}

TEST(SessionEndTest, TheSessionEndingEndsTheChildAndRemovesTheDirectory) {
  fs::path directory = makeTestDirectory("session_end");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  fs::path prefix = sessionPrefix();
  const std::string marker = "session" + std::to_string(getpid());

  for (bool sessionEnds : {true, false}) {
    SCOPED_TRACE(sessionEnds ? "the session ends" : "the session goes on");
    fs::path report = directory / "report.txt";
    fs::remove(report);
    WineRunOptions options;
    options.environment["WINEPREFIX"] = prefix.string();
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    options.environment["PROBE_MAIN_SLEEP_MS"] = sessionEnds ? "60000" : "5000";
    // launch_runner reads the launcher's exit code with all 32 bits (Wine hands Linux 8).
    fs::path result = directory / "result.txt";
    fs::path command = directory / "command.hex";
    fs::remove(result);
    writeRunnerCommandFile(u"app " + utf16(marker), command);
    int parent = startUnderWine(windowsBuildDirectory() / "launch_runner.exe",
                                {windowsPathOf(result), windowsPathOf(launcher), "@" + windowsPathOf(command)}, options);
    ASSERT_GT(parent, 0);
    ProbeReport probe;
    // Written while we look: wait until it names the module.
    ASSERT_TRUE(waitFor(std::chrono::seconds(60), [&] {
      probe = readProbeReport(report);
      return probe.modulePath.size() > 3;
    })) << "the application never ran";
    fs::path extraction = inPrefix(prefix, windowsDirectoryOf(probe.modulePath));
    EXPECT_TRUE(fs::exists(extraction / "main.dll")) << extraction;

    // The parent makes its session window a moment after the child starts: wait for it, so
    // that the session ends with the window there to hear of it.
    std::string findWindow = "wine " + shellQuoted((windowsBuildDirectory() / "window_probe.exe").string()) +
                             " BraxelOnefileSession";
    EXPECT_TRUE(waitFor(std::chrono::seconds(30), [&] { return runInWinePrefix(prefix, findWindow) == 0; }))
        << "the parent never made its session window";
    if (sessionEnds) EXPECT_EQ(runInWinePrefix(prefix, "wineboot --end-session"), 0);
    int status = 0;
    // The application would sleep for a minute: only the session's end stops it sooner.
    EXPECT_TRUE(waitFor(std::chrono::seconds(20), [&] { return waitpid(parent, &status, WNOHANG) == parent; }))
        << "the launcher went on running";
    EXPECT_TRUE(waitFor(std::chrono::seconds(5), [&] { return wineProcessesWith(marker).empty(); }))
        << "the child outlived the session";
    EXPECT_FALSE(fs::exists(extraction)) << extraction;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // The session's end ends the run with the console events' code, as the system would.
    EXPECT_EQ(readReport(result).value("exit"), sessionEnds ? "c000013a" : "00000000") << readFileBytes(result);

    for (int pid : wineProcessesWith(marker)) kill(pid, SIGKILL);
    if (waitpid(parent, nullptr, WNOHANG) == 0) {
      kill(parent, SIGKILL);
      waitpid(parent, nullptr, 0);
    }
    fs::remove_all(extraction);
  }
  expectTheSessionEndingEndsARunProgram(prefix);
  runInWinePrefix(prefix, "wineserver -k");
}

}  // namespace
