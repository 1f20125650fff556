// Many launches of one executable: at once, beside a running instance, and hundreds in a row.
// Every launch must get its own extraction directory, see exactly its own files, pass its exit
// code on and leave nothing behind. The launches run reliability_main's "isolate" order.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

const std::vector<AppFile>& isolationFiles() {
  static const std::vector<AppFile> files = [] {
    std::string runtime(70000, '\0');
    for (size_t i = 0; i < runtime.size(); i++) runtime[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return std::vector<AppFile>{{u"main.dll", fixtureBytes("reliability_main.dll")},
                                {u"lib\\runtime.bin", runtime},
                                {u"data\\config.txt", "config"},
                                {u"empty.txt", ""}};
  }();
  return files;
}

// The "file" lines that reliability_main writes for an intact copy of isolationFiles().
std::set<std::string> expectedListing() {
  std::set<std::string> lines;
  for (const AppFile& file : isolationFiles()) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : file.contents) hash = (hash ^ c) * 0x100000001b3ull;
    char tail[64];
    snprintf(tail, sizeof tail, " %zu %016llx", file.contents.size(), static_cast<unsigned long long>(hash));
    lines.insert("file " + toHex(file.name) + tail);
  }
  return lines;
}

struct IsolationReport {
  bool present = false;
  fs::path extractionDirectory;  // host path of the module's directory
  bool markerKept = false;
  bool filesKept = false;
  std::set<std::string> listing;
};

IsolationReport readIsolationReport(const fs::path& path) {
  IsolationReport report;
  if (!fs::exists(path)) return report;
  report.present = true;
  std::istringstream lines(readFileBytes(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("module ", 0) == 0) {
      report.extractionDirectory = hostPathOf(windowsDirectoryOf(fromHex(line.substr(7))));
    } else if (line == "marker kept") {
      report.markerKept = true;
    } else if (line == "files kept") {
      report.filesKept = true;
    } else if (line.rfind("file ", 0) == 0) {
      report.listing.insert(line);
    }
  }
  return report;
}

void expectIsolated(const IsolationReport& report) {
  ASSERT_TRUE(report.present);
  EXPECT_EQ(report.extractionDirectory.filename().string().rfind("onefile_", 0), 0u) << report.extractionDirectory;
  EXPECT_TRUE(report.markerKept);
  EXPECT_TRUE(report.filesKept);
  EXPECT_EQ(report.listing, expectedListing());
}


TEST(ReliabilityLaunchTest, TwentyLaunchesAtOnceEachGetTheirOwnDirectory) {
  constexpr int kLaunches = 20;
  fs::path directory = makeTestDirectory("reliability_together");
  fs::path launcher = buildApplication(directory, "app", isolationFiles());
  fs::path reports = directory / "reports";
  fs::create_directories(reports);
  // Each application holds on for a while, so that all twenty run side by side.
  ProcessResult run = runUnderWine(windowsBuildDirectory() / "reliability_runner.exe",
                                   {"together", windowsPathOf(launcher), std::to_string(kLaunches),
                                    windowsPathOf(reports), "1500"},
                                   {{}, {}, 300});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
  std::string expectedOutput;
  for (int i = 0; i < kLaunches; i++) {
    char line[64];
    snprintf(line, sizeof line, "launch %d %08x\r\n", i, 0x5000 + i);
    expectedOutput += line;
  }
  EXPECT_EQ(run.standardOutput, expectedOutput);

  std::set<fs::path> directories;
  for (int i = 0; i < kLaunches; i++) {
    SCOPED_TRACE("launch " + std::to_string(i));
    IsolationReport report = readIsolationReport(reports / ("report_" + std::to_string(i) + ".txt"));
    expectIsolated(report);
    directories.insert(report.extractionDirectory);
    EXPECT_FALSE(fs::exists(report.extractionDirectory)) << report.extractionDirectory;
  }
  EXPECT_EQ(directories.size(), static_cast<size_t>(kLaunches));
}

// A second launch while the first one's application runs: it extracts beside the first, ends
// with its own code and removes only its own directory; the first goes on undisturbed.
TEST(ReliabilityLaunchTest, ALaunchBesideARunningInstanceLeavesItAlone) {
  fs::path directory = makeTestDirectory("reliability_beside");
  fs::path launcher = buildApplication(directory, "app", isolationFiles());
  fs::create_directories(directory / "first");
  fs::create_directories(directory / "second");
  fs::path firstReport = directory / "first" / "report.txt";
  fs::path release = directory / "release";
  std::u16string firstLine = u"app isolate " + windowsPath16(firstReport) + u" 1 @" + windowsPath16(release);
  std::future<LaunchResult> first = std::async(std::launch::async, [&] {
    return runLauncherExactly(launcher, firstLine, directory / "first");
  });
  // The first application has written its directory down once the file holds a whole line.
  IsolationReport firstStarted;
  for (int i = 0; i < 2400 && firstStarted.extractionDirectory.empty(); i++) {
    std::string text = fs::exists(directory / "first" / "report.txt.started")
                           ? readFileBytes(directory / "first" / "report.txt.started")
                           : "";
    if (!text.empty() && text.back() == '\n') {
      firstStarted = readIsolationReport(directory / "first" / "report.txt.started");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_FALSE(firstStarted.extractionDirectory.empty());

  fs::path secondReport = directory / "second" / "report.txt";
  LaunchResult second =
      runLauncherExactly(launcher, u"app isolate " + windowsPath16(secondReport) + u" 2 0", directory / "second");
  EXPECT_EQ(second.exitCode, 0x5002u);
  IsolationReport secondRun = readIsolationReport(secondReport);
  expectIsolated(secondRun);
  EXPECT_NE(secondRun.extractionDirectory, firstStarted.extractionDirectory);
  EXPECT_FALSE(fs::exists(secondRun.extractionDirectory));
  EXPECT_TRUE(fs::exists(firstStarted.extractionDirectory / "main.dll")) << firstStarted.extractionDirectory;

  writeFileBytes(release, "");
  LaunchResult firstRun = first.get();
  EXPECT_EQ(firstRun.exitCode, 0x5001u);
  IsolationReport firstDone = readIsolationReport(firstReport);
  expectIsolated(firstDone);
  EXPECT_EQ(firstDone.extractionDirectory, firstStarted.extractionDirectory);
  EXPECT_FALSE(fs::exists(firstDone.extractionDirectory));
}

// Bytes as a C string literal would show them: a message or nothing at all stays readable.
std::string printable(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    char escaped[8];
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::set<std::string> directoryContents(const fs::path& path) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path, error)) {
    names.insert(fs::relative(entry.path(), path).string());
  }
  return names;
}

// The wineserver that serves this prefix: it runs in /tmp/.wine-<uid>/server-<dev>-<inode of
// the prefix>, which tells it apart from the servers of other prefixes.
std::optional<pid_t> wineserverProcess() {
  const char* prefix = getenv("WINEPREFIX");
  struct stat info;
  if (stat(prefix ? prefix : BRAXEL_WINE_PREFIX, &info) != 0) return std::nullopt;
  char suffix[64];
  snprintf(suffix, sizeof suffix, "/server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
           static_cast<unsigned long long>(info.st_ino));
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = readFileBytes(entry.path() / "comm");
    // Debian installs the 64-bit server as wineserver64.
    if (command != "wineserver\n" && command != "wineserver64\n") continue;
    std::error_code error;
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    if (!error && cwd.string().size() >= strlen(suffix) &&
        cwd.string().compare(cwd.string().size() - strlen(suffix), std::string::npos, suffix) == 0) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return std::nullopt;
}

size_t openDescriptors(pid_t process) {
  size_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    count++;
  }
  return count;
}

// The server's open descriptors once they hold still for two seconds (at most half a minute).
// Started on a cold prefix, the server still serves Wine's own processes that wineboot left
// running for a few seconds; counted then, the baseline is some ten descriptors too high.
size_t settledDescriptors(pid_t process) {
  size_t count = openDescriptors(process);
  for (int look = 0; look < 15; look++) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    size_t again = openDescriptors(process);
    if (again == count) {
      break;
    }
    count = again;
  }
  return count;
}

// The soaks that scripts/soak has listed in the file BRAXEL_SOAK_RUNS ("start <process id>" when
// one begins, "end <process id>" when it ends): how many began, and which of them besides
// BRAXEL_SOAK_ID run now (a soak that was killed wrote no end: its process must still be a soak).
struct SoakRuns {
  size_t starts = 0;
  std::set<long> othersRunning;
};

SoakRuns soakRuns() {
  SoakRuns runs;
  const char* file = getenv("BRAXEL_SOAK_RUNS");
  const char* own = getenv("BRAXEL_SOAK_ID");
  if (file == nullptr || own == nullptr) return runs;
  std::istringstream lines(readFileBytes(file));
  std::string word;
  long id = 0;
  while (lines >> word >> id) {
    if (word == "start") {
      runs.starts++;
      std::string command = readFileBytes("/proc/" + std::to_string(id) + "/cmdline");
      if (id != std::atol(own) && command.find("soak") != std::string::npos) runs.othersRunning.insert(id);
    } else {
      runs.othersRunning.erase(id);
    }
  }
  return runs;
}

// Launches in a row, each with a temporary directory of its own so that nothing another test
// does there counts. The suite runs a short form; scripts/soak sets BRAXEL_SOAK_LAUNCHES=300.
// A soak that had the wineserver to itself also compares the server's open descriptors: no
// other soak ran when it began, and none began before it ended.
TEST(ReliabilityLaunchTest, LaunchesInARowLeaveNothingBehind) {
  const char* requested = getenv("BRAXEL_SOAK_LAUNCHES");
  const bool soak = requested != nullptr;
  const int launches = soak ? std::atoi(requested) : 15;
  const SoakRuns runsBefore = soakRuns();
  ASSERT_GT(launches, 0);
  fs::path directory = makeTestDirectory("reliability_soak");
  fs::path launcher = buildApplication(directory, "app", isolationFiles());
  fs::path temp = directory / "temp";
  fs::create_directories(temp / "kept");
  writeFileBytes(temp / "kept" / "note.txt", "the user's own file");
  fs::path reports = directory / "reports";
  fs::create_directories(reports);
  const std::set<std::string> tempBefore = directoryContents(temp);

  // A first launch warms the server up (fonts, registry, the DLLs it maps), so that the count
  // taken afterwards is the steady one.
  // Wine 8 gives every process it starts the prefix's TEMP and TMP: the runner sets ours.
  fs::path environment = directory / "environment.txt";
  writeFileBytes(environment, "TMP=" + windowsPathOf(temp) + "\nTEMP=" + windowsPathOf(temp) + "\n");
  auto runSequence = [&](int count) {
    WineRunOptions options;
    // The runner bounds every launch; this bound only catches a runner that hangs. A launch
    // takes well under a second alone, and up to ten on a machine busy with other work.
    options.timeoutSeconds = 60 + 20 * count;
    fs::path runner = windowsBuildDirectory() / "reliability_runner.exe";
    return runUnderWine(runner,
                        {"environment", windowsPathOf(environment), windowsPathOf(runner), "sequence",
                         windowsPathOf(launcher), std::to_string(count), windowsPathOf(reports)},
                        options);
  };
  ProcessResult warm = runSequence(1);
  EXPECT_NE(warm.standardOutput.find("wrong 0\r\n"), std::string::npos) << warm.standardOutput;
  std::optional<pid_t> server = wineserverProcess();
  size_t descriptorsBefore = server && soak ? settledDescriptors(*server) : 0;

  ProcessResult run = runSequence(launches);
  std::map<std::string, std::string> values;
  std::istringstream lines(run.standardOutput);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string label = line.substr(0, space), value = line.substr(space + 1);
    if (label == "wrong_launch" || label == "hung_launch") {
      // "<token> <exit code>" or "<token>": everything the launch wrote, so that one failure
      // tells its cause.
      std::string token = value.substr(0, value.find(' '));
      ADD_FAILURE() << "launch " << token
                    << (label == "hung_launch" ? " did not end and was terminated"
                                               : " ended with 0x" + value.substr(value.find(' ') + 1))
                    << "\nits standard output: " << printable(readFileBytes(reports / ("launch_" + token + ".out")))
                    << "\nits standard error: " << printable(readFileBytes(reports / ("launch_" + token + ".err")))
                    << "\nWine's own messages during the run: " << printable(run.standardError);
    } else if (label == "launch_ids" || label == "wait_failed" || label == "exit_code_failed") {
      // Beside a wrong launch: its process and thread id (to find it in a trace of Wine's), or
      // that the runner itself could not wait for it or read its exit code.
      std::cout << "the runner says: " << line << "\n";
    } else if (label == "start_retry") {
      // The runner's own start of a launch failed and was tried again: not the launcher's
      // fault, but worth seeing beside a failure.
      std::cout << "the runner started a launch again: token and error " << value << "\n";
    } else {
      values[label] = value;
    }
  }
  ASSERT_FALSE(run.timedOut) << run.standardOutput;
  EXPECT_EQ(run.exitCode, 0) << run.standardOutput;
  EXPECT_EQ(values["launches"], std::to_string(launches));
  EXPECT_EQ(values["wrong"], "0");
  EXPECT_EQ(values["handles_before"], values["handles_after"]);
  EXPECT_FALSE(values["handles_before"].empty());
  // The last launch's report: the files arrived intact there too.
  IsolationReport last = readIsolationReport(reports / "report.txt");
  expectIsolated(last);
  EXPECT_EQ(last.extractionDirectory.parent_path(), temp);
  EXPECT_EQ(directoryContents(temp), tempBefore) << "runner output:\n" << run.standardOutput;
  RecordProperty("other_process_handle_count", values["other_process_handle_count"]);

  const SoakRuns runsAfter = soakRuns();
  const bool alone =
      runsBefore.othersRunning.empty() && runsAfter.othersRunning.empty() && runsAfter.starts == runsBefore.starts;
  if (soak && alone && server) {
    EXPECT_EQ(openDescriptors(*server), descriptorsBefore) << "the wineserver's open descriptors";
  } else if (soak) {
    std::cout << (server ? "another soak shared the wineserver" : "no wineserver found for the prefix")
              << ": its open descriptors were not compared\n";
  }
}

}  // namespace
