// 'braxel-pack pack --run': a real program of either subsystem packed, started by a real
// launcher under Wine, in two processes: the launcher and the program. Arguments, exit codes, standard streams, current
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
  std::string consoleWindow, consoleProcesses;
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
    if (label == "parent") report.parent = value == "unset" ? u"" : fromHex(value);
    if (label == "console_window") report.consoleWindow = value;
    if (label == "console_processes") report.consoleProcesses = value;
  }
  return report;
}

// Raw command lines that msvcrt and CommandLineToArgvW split differently, among the table of
// awkward arguments: the program packed gets what the same program gets started directly
// with the same line, byte for byte, for both launcher subsystems; element 0 is its full path
// in the extraction directory.
TEST(PackRunLaunchTest, TheProgramSplitsTheCommandLineAsItWouldInstalled) {
  fs::path directory = makeTestDirectory("run_program_arguments");
  fs::path report = directory / "report.txt";
  std::vector<std::pair<std::string, std::u16string>> tails;
  for (const ArgumentCase& c : awkwardArgumentCases()) {
    std::vector<std::u16string> vector = {u"x"};
    vector.insert(vector.end(), c.arguments.begin(), c.arguments.end());
    tails.push_back({c.name, joinCommandLine(vector).substr(1)});
  }
  for (const char16_t* raw : {u" \"a\"\"b\" c", u" \"\"\" \"\"\"\" end", u" a\\\\\\\"b", u"  \"two  blanks\"  ",
                              u"\t\"tab first\"", u" \"unclosed \\\" quote"}) {
    tails.push_back({"raw " + utf8Of(raw), raw});
  }
  auto receivedBy = [&](const fs::path& executable, const std::u16string& commandLine) {
    WineRunOptions options;
    options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
    fs::remove(report);
    LaunchResult result = runLauncherExactly(executable, commandLine, directory, options);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    return readRunReport(report).arguments;
  };
  for (const std::string subsystem : {"console", "gui"}) {
    fs::path executable = packProbe(directory, subsystem);
    for (const auto& [name, tail] : tails) {
      SCOPED_TRACE(subsystem + " " + name);
      std::vector<std::u16string> packed = receivedBy(executable, u"\"the launcher\"" + tail);
      std::vector<std::u16string> plain = receivedBy(runProbe(subsystem), u"\"the program\"" + tail);
      ASSERT_FALSE(packed.empty());
      ASSERT_FALSE(plain.empty());
      std::u16string programPath = packed[0];
      EXPECT_EQ(programPath.substr(programPath.size() - 13), u"\\bin\\tool.exe") << utf8Of(programPath);
      EXPECT_NE(programPath.find(u"\\onefile_"), std::u16string::npos) << utf8Of(programPath);
      EXPECT_EQ(plain[0], u"the program");
      EXPECT_EQ(std::vector<std::u16string>(packed.begin() + 1, packed.end()),
                std::vector<std::u16string>(plain.begin() + 1, plain.end()));
    }
  }
}

// A command line of 32,766 characters, the most the system passes on: with the executable's
// long full path as element 0, the program (whose path in the extraction directory is longer)
// gets the rest whole; with a short element 0, the rest cannot fit behind the program's path
// in any form, and the run ends with the message and exit code 2, its directory removed.
TEST(PackRunLaunchTest, TheLongestCommandLineReachesTheProgramOrEndsWithTheMessage) {
  fs::path directory = makeTestDirectory("run_program_long_line");
  fs::path report = directory / "report.txt";
  fs::path executable = packProbe(directory, "console");
  std::u16string element0 = u"\"" + windowsPath16(executable) + u"\"";
  ASSERT_GT(element0.size(), 60u);
  for (const std::u16string& first : {element0, std::u16string(u"app")}) {
    SCOPED_TRACE(utf8Of(first));
    std::u16string argument(32766 - first.size() - 1, u'x');
    WineRunOptions options;
    options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
    fs::remove(report);
    std::set<fs::path> before = extractionDirectoriesWith("run_marker");
    LaunchResult result = runLauncherExactly(executable, first + u" " + argument, directory, options);
    if (first == element0) {
      EXPECT_EQ(result.exitCode, 0u);
      EXPECT_EQ(result.standardOutput, "");
      std::vector<std::u16string> received = readRunReport(report).arguments;
      ASSERT_EQ(received.size(), 2u);
      EXPECT_EQ(received[1], argument);
    } else {
      EXPECT_EQ(result.exitCode, 2u);
      EXPECT_EQ(result.standardOutput, "Error, the command line is too long for the program.\r\n");
      EXPECT_FALSE(fs::exists(report));
    }
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(extractionDirectoriesWith("run_marker"), before);
  }
}

// An interpreter and a script: the packed executable runs script_host.exe with the script
// named by a fixed argument below {DIR}, finds its data through a variable naming {DIR}, gets
// the application's bin directory in front of the caller's PATH, and the caller's arguments
// after the fixed one; its exit code is the executable's.
TEST(PackRunLaunchTest, AnInterpreterRunsItsScriptWithFixedArgumentsAndVariables) {
  fs::path directory = makeTestDirectory("run_program_script");
  fs::path app = directory / "app";
  writeTreeFile(app, "bin/script_host.exe", readFileBytes(windowsBuildDirectory() / "run_programs" / "script_host.exe"));
  writeTreeFile(app, "app/main.script", "args\ndata greeting.txt\npath\nexit 7\n");
  writeTreeFile(app, "app/data/greeting.txt", "hello from the data\n");
  fs::path executable = directory / "scripted.exe";
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--run", "bin/script_host.exe", "--arg",
                                        "{DIR}\\app\\main.script", "--env", "SCRIPT_HOST_DATA={DIR}\\app\\data",
                                        "--env-prepend", "PATH={DIR}\\bin", "-o", executable.string(), "-q"});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  LaunchResult result = runLauncherExactly(executable, u"app one \"two words\" \"a\"\"b\"", directory);
  EXPECT_EQ(result.exitCode, 7u);
  EXPECT_EQ(result.standardError, "");
  std::istringstream lines(result.standardOutput);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 5u) << result.standardOutput;
  EXPECT_EQ(got[0], "one\r");
  EXPECT_EQ(got[1], "two words\r");
  EXPECT_EQ(got[2], "a\"b\r");
  EXPECT_EQ(got[3], "hello from the data\r");
  // PATH: the application's bin directory, then the caller's own, which Wine starts with
  // its system directory.
  std::string path = got[4];
  size_t separator = path.find(';');
  ASSERT_NE(separator, std::string::npos) << path;
  EXPECT_EQ(path.rfind("C:\\users\\", 0), 0u) << path;
  EXPECT_NE(path.find("\\onefile_"), std::string::npos) << path;
  EXPECT_EQ(path.substr(separator - 4, 5), "\\bin;") << path;
  EXPECT_EQ(path.substr(separator + 1, 19), "C:\\windows\\system32") << path;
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

// Extract, edit, pack again: extract writes the application as it was packed (pack --run adds
// nothing to the table), and the directory packs again with --run, to the same bytes when
// nothing was edited, and the edited one runs the same.
TEST(PackRunLaunchTest, AnExtractedProgramPacksAgainAndRunsTheSame) {
  fs::path directory = makeTestDirectory("run_program_extract_again");
  fs::path original = packProbe(directory, "console");
  fs::path extracted = directory / "extracted";
  ProcessResult extract = runBraxelPack({"extract", original.string(), extracted.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.standardError;
  EXPECT_EQ(extract.standardError, "");
  EXPECT_EQ(extract.standardOutput.find("extracted 2 files"), original.string().size() + 2) << extract.standardOutput;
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

// The launcher's Unix process killed hard: the job ends the program with it, within a second.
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

// The launcher killed at 32 moments from its start to well past the program's first
// heartbeat, the program's start among them: no program is ever left, running or suspended
// (its mapped executable would keep its directory), and the next start sweeps every directory
// the killed runs left. GUI launcher and program: Wine 8 starts a console launcher's conhost
// as the launcher starts, and one whose launcher is killed at that moment stays, holding the
// test's pipes; the program's start is the same for both subsystems.
TEST(PackRunLaunchTest, AKilledLauncherNeverLeavesItsProgram) {
  fs::path directory = makeTestDirectory("run_program_kill_moments");
  fs::path heartbeat = directory / "heartbeat";
  fs::path executable = packProbe(directory, "gui");
  std::set<fs::path> before = extractionDirectoriesWith("run_marker");
  // When the program's first heartbeat comes after the launcher's start, as a normal run
  // sees it: the kills spread from well before to 100 ms after that moment.
  auto started = std::chrono::steady_clock::now();
  {
    WineRunOptions options;
    options.environment["RUN_PROBE_HEARTBEAT"] = windowsPathOf(heartbeat);
    options.environment["RUN_PROBE_LIFETIME_MS"] = "1";
    fs::remove(heartbeat);
    ProcessResult first = runUnderWine(executable, {}, options);
    ASSERT_EQ(first.exitCode, 0);
  }
  int programMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  int kills = 0, killedWhileRunning = 0;
  for (int run = 0; run < 32; run++) {
    int delayMs = (programMs + 100) * run / 31;
    SCOPED_TRACE(delayMs);
    fs::remove(heartbeat);
    WineRunOptions options;
    options.environment["RUN_PROBE_HEARTBEAT"] = windowsPathOf(heartbeat);
    options.timeoutSeconds = 60;
    options.whileRunning = [&](int pid) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      if (fs::exists(heartbeat)) killedWhileRunning++;
      kill(pid, SIGKILL);
      kills++;
    };
    ProcessResult result = runUnderWine(executable, {}, options);
    EXPECT_FALSE(result.timedOut);
    std::error_code error;
    uintmax_t size = fs::file_size(heartbeat, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(fs::file_size(heartbeat, error), size) << "the program still runs";
  }
  EXPECT_EQ(kills, 32);
  EXPECT_GT(killedWhileRunning, 0);
  // A normal start sweeps what the killed runs left; a program left behind would hold its
  // directory.
  WineRunOptions options;
  options.environment["RUN_PROBE_EXIT"] = "0";
  ASSERT_EQ(runUnderWine(executable, {}, options).exitCode, 0);
  EXPECT_TRUE(waitFor(std::chrono::seconds(10), [&] { return extractionDirectoriesWith("run_marker") == before; }));
  EXPECT_EQ(extractionDirectoriesWith("run_marker").size(), before.size());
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
// launcher passes its exit code on, and the extraction directory is removed. console_interrupt sends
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
  // The console is the one console_interrupt started the launcher in: the three share it.
  EXPECT_EQ(received.consoleProcesses, "3");
  ASSERT_FALSE(received.arguments.empty());
  fs::path extraction = hostPathOf(windowsDirectoryOf(windowsDirectoryOf(received.arguments[0])));
  EXPECT_EQ(extraction.filename().string().rfind("onefile_", 0), 0u) << extraction;
  EXPECT_FALSE(fs::exists(extraction)) << extraction;
  if (fs::exists(extraction)) fs::remove_all(extraction);
}

// A launcher started with CREATE_NO_WINDOW has a console without a window, and its program
// shares it rather than getting one of its own: two processes on the console, no window, and
// standard input whose writer is gone reads as closed at once. (Wine 8 gives a process started
// with a new console and no input handle the console's input instead, the plain program too.)
TEST(PackRunLaunchTest, AConsoleWithoutAWindowIsSharedWithTheProgram) {
  fs::path directory = makeTestDirectory("run_program_no_window");
  fs::path executable = packProbe(directory, "console");
  fs::path report = directory / "report.txt";
  fs::path resultFile = directory / "result.txt";
  WineRunOptions options;
  options.environment["RUN_PROBE_ECHO"] = "1";
  options.environment["RUN_PROBE_REPORT"] = windowsPathOf(report);
  options.timeoutSeconds = 60;
  ProcessResult run = runUnderWine(windowsBuildDirectory() / "no_window_start.exe",
                                   {windowsPathOf(resultFile), windowsPathOf(executable), "pipe"}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(readReport(resultFile).value("exit"), "00000000") << readFileBytes(resultFile);
  EXPECT_EQ(run.standardOutput, "<>");
  EXPECT_EQ(run.standardError, "error");
  RunReport received = readRunReport(report);
  EXPECT_EQ(received.consoleWindow, "no");
  EXPECT_EQ(received.consoleProcesses, "2");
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
