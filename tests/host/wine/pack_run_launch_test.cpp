// 'braxel-pack pack --run': a real program of either subsystem packed with the runner, started
// through a real launcher under Wine. Arguments, exit codes, standard streams, current
// directory and environment reach it as the caller gave them; it lives no longer than the
// launcher, while what it detaches lives on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

fs::path runProbe(const std::string& subsystem) {
  return windowsBuildDirectory() / "run_programs" / ("run_probe_" + subsystem + ".exe");
}

// Packs the probe of subsystem as APP_DIR/bin/tool.exe beside a data file, with extra options.
fs::path packProbe(const fs::path& directory, const std::string& subsystem,
                   const std::vector<std::string>& extra = {}) {
  fs::path app = directory / ("app_" + subsystem);
  fs::remove_all(app);
  writeTreeFile(app, "bin/tool.exe", readFileBytes(runProbe(subsystem)));
  writeTreeFile(app, "data/run_marker", "m");
  fs::path executable = directory / ("packed_" + subsystem + ".exe");
  std::vector<std::string> arguments = {"pack", app.string(), "--run", "bin/tool.exe", "-o", executable.string(), "-q"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  ProcessResult packed = runBraxelPack(arguments);
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
  return executable;
}

struct RunReport {
  std::vector<std::u16string> arguments;
  std::u16string currentDirectory, value, parent;
  std::string consoleWindow;
};

RunReport readRunReport(const fs::path& path) {
  RunReport report;
  std::istringstream lines(readFileBytes(path));
  std::string line;
  while (std::getline(lines, line)) {
    size_t space = line.find(' ');
    std::string label = line.substr(0, space), value = line.substr(space + 1);
    if (label.rfind("arg", 0) == 0) report.arguments.push_back(fromHex(value));
    if (label == "cwd") report.currentDirectory = fromHex(value);
    if (label == "value") report.value = value == "unset" ? u"unset" : fromHex(value);
    if (label == "parent") report.parent = fromHex(value);
    if (label == "console_window") report.consoleWindow = value;
  }
  return report;
}

TEST(PackRunLaunchTest, EveryArgumentReachesTheProgramExactly) {
  fs::path directory = makeTestDirectory("run_program_arguments");
  fs::path report = directory / "report.txt";
  for (const std::string subsystem : {"console", "gui"}) {
    fs::path executable = packProbe(directory, subsystem);
    for (const ArgumentCase& c : awkwardArgumentCases()) {
      SCOPED_TRACE(subsystem + " " + c.name);
      std::vector<std::u16string> vector = {u"the launcher"};
      vector.insert(vector.end(), c.arguments.begin(), c.arguments.end());
      WineRunOptions options;
      options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
      fs::remove(report);
      LaunchResult result = runLauncherExactly(executable, joinCommandLine(vector), directory, options);
      EXPECT_EQ(result.exitCode, 0u);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "");
      RunReport received = readRunReport(report);
      ASSERT_FALSE(received.arguments.empty());
      // Element 0 is the program's full path in the extraction directory.
      std::u16string programPath = received.arguments[0];
      EXPECT_EQ(programPath.substr(programPath.size() - 13), u"\\bin\\tool.exe") << utf8Of(programPath);
      EXPECT_NE(programPath.find(u"\\onefile_"), std::u16string::npos) << utf8Of(programPath);
      std::vector<std::u16string> expected = c.arguments;
      expected.insert(expected.begin(), programPath);
      EXPECT_EQ(received.arguments, expected);
    }
  }
}

TEST(PackRunLaunchTest, TheProgramsExitCodePassesOnWithAllBits) {
  fs::path directory = makeTestDirectory("run_program_exit");
  fs::path executable = packProbe(directory, "console");
  for (uint32_t code : {0u, 1u, 255u, 256u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    WineRunOptions options;
    options.environment["RUN_PROBE_EXIT"] = std::to_string(code);
    LaunchResult result = runLauncherExactly(executable, u"app", directory, options);
    EXPECT_EQ(result.exitCode, code);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
  }
}

// Extract, edit, pack again: extract leaves out what 'pack --run' adds itself (the runner and
// the file naming the program) and says how to pack again; the directory packs again with
// --run, to the same bytes when nothing was edited, and the edited one runs the same.
TEST(PackRunLaunchTest, AnExtractedProgramPacksAgainAndRunsTheSame) {
  fs::path directory = makeTestDirectory("run_program_extract_again");
  fs::path original = packProbe(directory, "console");
  fs::path extracted = directory / "extracted";
  ProcessResult extract = runBraxelPack({"extract", original.string(), extracted.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.standardError;
  EXPECT_EQ(extract.standardError, "braxel-pack: note: left out braxel-onefile-runner.dll and "
                                   "braxel-onefile-runner.target, which 'pack --run' adds itself; pack the directory "
                                   "again with --run 'bin/tool.exe'\n");
  EXPECT_EQ(extract.standardOutput.find("extracted 2 files"), original.string().size() + 2) << extract.standardOutput;
  EXPECT_FALSE(fs::exists(extracted / "braxel-onefile-runner.dll"));
  EXPECT_FALSE(fs::exists(extracted / "braxel-onefile-runner.target"));
  fs::path again = directory / "again.exe";
  ProcessResult pack = runBraxelPack({"pack", extracted.string(), "--run", "bin/tool.exe", "-o", again.string(), "-q"});
  ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
  EXPECT_TRUE(readFileBytes(again) == readFileBytes(original)) << "the same tree packs to the same bytes";

  writeTreeFile(extracted, "data/edited.txt", "an edit\n");
  ASSERT_EQ(runBraxelPack({"pack", extracted.string(), "--run", "bin/tool.exe", "-o", again.string(), "-q"}).exitCode, 0);
  for (const fs::path& executable : {original, again}) {
    SCOPED_TRACE(executable.string());
    WineRunOptions options;
    options.environment["RUN_PROBE_EXIT"] = "37";
    LaunchResult result = runLauncherExactly(executable, u"app", directory, options);
    EXPECT_EQ(result.exitCode, 37u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
  }
}

// Standard input reaches the program; its output and error stay apart. The current directory
// and the environment are the caller's, and the program sees the launcher's variables.
TEST(PackRunLaunchTest, StreamsDirectoryAndEnvironmentAreTheCallers) {
  fs::path directory = makeTestDirectory("run_program_streams");
  fs::path report = directory / "report.txt";
  fs::path workDirectory = directory / "work dir \xc3\xa9";
  fs::create_directories(workDirectory);
  for (const std::string subsystem : {"console", "gui"}) {
    SCOPED_TRACE(subsystem);
    fs::path executable = packProbe(directory, subsystem);
    WineRunOptions options;
    options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
    options.environment["RUN_PROBE_ECHO"] = "1";
    options.environment["RUN_PROBE_VALUE"] = "caller's value";
    options.standardInput = "line one\nline two\n";
    options.workingDirectory = workDirectory;
    fs::remove(report);
    ProcessResult result = runUnderWine(executable, {"x"}, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "<line one\nline two\n>");
    EXPECT_EQ(result.standardError, "error");
    RunReport received = readRunReport(report);
    EXPECT_EQ(received.currentDirectory, windowsPath16(workDirectory));
    EXPECT_EQ(received.value, u"caller's value");
    EXPECT_FALSE(received.parent.empty());
    // A console program under a GUI launcher gets no console window of its own.
    EXPECT_EQ(received.consoleWindow, "no");
  }
}

// The launcher's Unix process killed hard: the runner sees its parent gone and ends, and the
// job ends the program with it, within a second.
TEST(PackRunLaunchTest, TheProgramEndsWhenTheLauncherIsKilled) {
  fs::path directory = makeTestDirectory("run_program_killed");
  fs::path heartbeat = directory / "heartbeat";
  fs::path executable = packProbe(directory, "console");
  WineRunOptions options;
  options.environment["RUN_PROBE_HEARTBEAT"] = windowsPathOf(heartbeat);
  options.timeoutSeconds = 40;
  uintmax_t sizeAfterKill = 0, sizeLater = 0;
  options.whileRunning = [&](int pid) {
    for (int i = 0; i < 400 && (!fs::exists(heartbeat) || fs::file_size(heartbeat) < 3); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sizeAfterKill = fs::file_size(heartbeat);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sizeLater = fs::file_size(heartbeat);
  };
  ProcessResult result = runUnderWine(executable, {}, options);
  EXPECT_FALSE(result.timedOut);
  EXPECT_GT(sizeAfterKill, 0u);
  EXPECT_EQ(sizeLater, sizeAfterKill) << "the program still runs";
}

// What the program starts and detaches leaves the job silently: it outlives the launcher.
// The grandchild may hold the test's pipes, so the launcher's end is seen through the result
// file that launch_runner writes when it ends.
TEST(PackRunLaunchTest, ADetachedGrandchildOutlivesTheLauncher) {
  fs::path directory = makeTestDirectory("run_program_grandchild");
  fs::path heartbeat = directory / "heartbeat";
  fs::path resultFile = directory / "runner-result.txt";
  fs::path commandFile = directory / "runner-command.hex";
  fs::path executable = packProbe(directory, "console");
  writeRunnerCommandFile(u"app", commandFile);
  WineRunOptions options;
  options.environment["RUN_PROBE_GRANDCHILD"] = windowsPathOf(heartbeat);
  options.environment["RUN_PROBE_LIFETIME_MS"] = "4000";
  uintmax_t sizeAtEnd = 0, sizeLater = 0;
  options.whileRunning = [&](int) {
    for (int i = 0; i < 400 && !readReport(resultFile).has("exit"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::error_code error;
    sizeAtEnd = fs::file_size(heartbeat, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sizeLater = fs::file_size(heartbeat, error);
  };
  runUnderWine(windowsBuildDirectory() / "launch_runner.exe",
               {windowsPathOf(resultFile), windowsPathOf(executable), "@" + windowsPathOf(commandFile)}, options);
  EXPECT_EQ(readReport(resultFile).value("exit"), "00000000");
  EXPECT_GT(sizeLater, sizeAtEnd) << "the grandchild ended with the launcher";
}

// A console launcher shares its console (here: one pipe for both streams) with the program:
// output comes in the order it was written.
TEST(PackRunLaunchTest, AConsoleLaunchersOutputKeepsItsOrder) {
  fs::path directory = makeTestDirectory("run_program_order");
  fs::path executable = packProbe(directory, "console");
  WineRunOptions options;
  options.environment["RUN_PROBE_INTERLEAVE"] = "1";
  options.mergeOutput = true;
  ProcessResult result = runUnderWine(executable, {}, options);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardOutput, "out1\r\nerr1\r\nout2\r\nerr2\r\n");
}

// Ctrl+C at a console launcher's console reaches the program, which cleans up and ends; the
// runner does not die of it, and the extraction directory is removed. console_interrupt sends
// the event on a pseudo-terminal (Wine 8.0 gives a process a console only on a terminal).
TEST(PackRunLaunchTest, CtrlCReachesTheProgramUnderAConsoleLauncher) {
  fs::path directory = makeTestDirectory("run_program_ctrl_c");
  fs::path executable = packProbe(directory, "console");
  fs::path ready = directory / "ready.txt";
  fs::path report = directory / "report.txt";
  fs::path result = directory / "result.txt";
  WineRunOptions options;
  options.environment["RUN_PROBE_CTRL_C"] = windowsPathOf(ready);
  options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
  options.timeoutSeconds = 300;
  ProcessResult run = runUnderWineOnTerminal(windowsBuildDirectory() / "console_interrupt.exe",
                                             {windowsPathOf(executable), windowsPathOf(ready), windowsPathOf(result)},
                                             options);
  EXPECT_EQ(run.exitCode, 0);
  std::string outcome = readFileBytes(result);
  // The program's own exit code (42) after its clean-up is the launcher's.
  EXPECT_EQ(outcome, "generated 1\nexit 0000002a\n");
  EXPECT_EQ(readFileBytes(ready), "cleaned");
  RunReport received = readRunReport(report);
  ASSERT_FALSE(received.arguments.empty());
  fs::path extraction = hostPathOf(windowsDirectoryOf(windowsDirectoryOf(received.arguments[0])));
  EXPECT_EQ(extraction.filename().string().rfind("onefile_", 0), 0u) << extraction;
  EXPECT_FALSE(fs::exists(extraction)) << extraction;
  if (fs::exists(extraction)) fs::remove_all(extraction);
}

// A program that cannot be started: the system's reason, and exit code 2.
TEST(PackRunLaunchTest, AProgramThatCannotStartGivesTheSystemsReason) {
  fs::path directory = makeTestDirectory("run_program_unstartable");
  fs::path app = directory / "app";
  // A valid image header over a body the loader refuses.
  std::string image = readFileBytes(runProbe("console"));
  writeTreeFile(app, "tool.exe", image.substr(0, 1024));
  fs::path executable = directory / "broken.exe";
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--run", "tool.exe", "-o", executable.string(), "-q"});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  ProcessResult result = runUnderWine(executable, {});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError.rfind("Error, couldn't start program '", 0), 0u) << result.standardError;
  EXPECT_NE(result.standardError.find("tool.exe' ([Error "), std::string::npos) << result.standardError;
}

}  // namespace
