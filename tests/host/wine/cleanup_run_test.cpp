// The extraction directory of real launchers under Wine: gone after every run that ends
// normally, whatever the application returns, and gone after an interrupt that reaches a
// running launcher.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

// An application with files in subdirectories, so that the removal has a tree to walk.
fs::path buildCleanupApplication(const fs::path& directory, const std::string& name) {
  return buildApplication(directory, name,
                          {{u"main.dll", fixtureBytes("probe_main.dll")},
                           {u"lib\\runtime.bin", std::string(70000, 'r')},
                           {u"lib\\deeper\\settings.txt", "settings"},
                           {u"readme.txt", "readme"}});
}

// The extraction directory that the probe main module reported it was loaded from.
fs::path reportedExtractionDirectory(const fs::path& report) {
  ProbeReport probe = readProbeReport(report);
  EXPECT_TRUE(probe.present) << report;
  if (!probe.present) return {};
  return hostPathOf(windowsDirectoryOf(probe.modulePath));
}

TEST(CleanupRunTest, EveryNormalRunRemovesItsExtractionDirectory) {
  fs::path directory = makeTestDirectory("cleanup_run");
  fs::path launcher = buildCleanupApplication(directory, "app");
  const struct {
    const char* result;
    uint32_t exitCode;
  } cases[] = {{"0", 0}, {"3", 3}, {"0xC0000005", 0xC0000005u}, {"0xFFFFFFFF", 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    fs::path report = directory / "report.txt";
    fs::remove(report);
    WineRunOptions options;
    options.environment["PROBE_MAIN_EXIT"] = c.result;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    LaunchResult result = runLauncherExactly(launcher, u"app", directory, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    fs::path extraction = reportedExtractionDirectory(report);
    ASSERT_FALSE(extraction.empty());
    EXPECT_EQ(extraction.filename().string().rfind("onefile_", 0), 0u) << extraction;
    EXPECT_FALSE(fs::exists(extraction)) << extraction;
  }
}

// A copy of a launcher whose PE header names the console subsystem instead of the GUI one.
// The code is the same; Wine only delivers console control events to console processes.
fs::path consoleSubsystemCopy(const fs::path& launcher) {
  std::string image = readFileBytes(launcher);
  EXPECT_GE(image.size(), 0x40u);
  uint32_t peOffset = 0;
  memcpy(&peOffset, image.data() + 0x3C, 4);
  // Signature (4 bytes), file header (20), then the optional header with Subsystem at 68.
  size_t subsystem = peOffset + 4 + 20 + 68;
  EXPECT_LT(subsystem + 2, image.size());
  EXPECT_EQ(image[subsystem], 2) << "not a GUI-subsystem image";
  image[subsystem] = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI
  fs::path copy = launcher.parent_path() / (launcher.stem().string() + "_console.exe");
  writeFileBytes(copy, image);
  return copy;
}

// Interrupt: console_interrupt starts the launcher in its console and sends Ctrl+C to the whole
// console once the application runs. Wine 8.0 gives a process a console only on a terminal,
// so the run happens on a pseudo-terminal that script(1) provides. The child receives the event
// too: without a handler of its own it ends at once, as does one that ends on Ctrl+C with a code
// of its own, and the launcher passes the child's code on; when it ignores Ctrl+C, the parent's
// handler terminates it after the grace period and the launcher ends with 0xC000013A. Either
// way the launcher ends and its extraction directory is gone. console_interrupt reads the exit
// code with all 32 bits.
TEST(CleanupRunTest, AnInterruptEndsTheApplicationAndRemovesTheExtractionDirectory) {
  fs::path directory = makeTestDirectory("cleanup_interrupt");
  fs::path launcher = consoleSubsystemCopy(buildCleanupApplication(directory, "app"));
  const struct {
    const char* name;
    const char* ignore;   // PROBE_MAIN_IGNORE_CTRL
    const char* ctrlExit;  // PROBE_MAIN_CTRL_EXIT
    const char* exit;
  } cases[] = {
      // Wine 8's own handling of Ctrl+C ends a process with 0 (Windows: 0xC000013A).
      {"the child ends on Ctrl+C", nullptr, nullptr, "00000000"},
      {"the child ends on Ctrl+C with a code of its own", nullptr, "0xC0DE0007", "c0de0007"},
      {"the child ignores Ctrl+C", "1", nullptr, "c000013a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path report = directory / "report.txt";
    fs::path result = directory / "result.txt";
    fs::remove(report);
    fs::remove(result);
    WineRunOptions options;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    options.environment["PROBE_MAIN_SLEEP_MS"] = "60000";
    if (c.ignore) options.environment["PROBE_MAIN_IGNORE_CTRL"] = c.ignore;
    if (c.ctrlExit) options.environment["PROBE_MAIN_CTRL_EXIT"] = c.ctrlExit;
    options.environment["PROBE_MAIN_EXIT"] = std::nullopt;
    options.timeoutSeconds = 300;
    ProcessResult run = runUnderWineOnTerminal(windowsBuildDirectory() / "console_interrupt.exe",
                                               {windowsPathOf(launcher), windowsPathOf(report), windowsPathOf(result)},
                                               options);
    EXPECT_EQ(run.exitCode, 0);

    Report outcome = readReport(result);
    EXPECT_EQ(outcome.value("generated"), "1") << readFileBytes(result);
    EXPECT_EQ(outcome.value("exit"), c.exit) << readFileBytes(result);
    fs::path extraction = reportedExtractionDirectory(report);
    ASSERT_FALSE(extraction.empty());
    EXPECT_FALSE(fs::exists(extraction)) << extraction;
    if (fs::exists(extraction)) fs::remove_all(extraction);
  }
}

// A console event while the parent extracts: the writers finish the files they have open
// (which holds the handler's removal off until they are closed) and create no more, no child
// is started, and the run ends once the handler's removal has finished, with nothing left
// behind. The event comes with the first chunk written.
struct ExtractionEventCase {
  const char* name;
  std::vector<uint64_t> sizes;
  // Whether only the first file can have been written: it is larger than the chunks the
  // writers may hold (4 MiB), so no later file has been handed over when the event comes.
  bool onlyTheFirst;
  int directories;  // later files spread over this many directories; 0: every other one in lib
  bool late = false;  // the event comes once the later files are open ahead of their writers
};

TEST(CleanupRunTest, AnEventDuringExtractionStopsItAndStartsNoChild) {
  // A first file larger than the chunks in flight, then 299 small ones.
  std::vector<uint64_t> largeThenSmall(300, 10);
  largeThenSmall[0] = 12u << 20;
  const ExtractionEventCase cases[] = {
      {"first_file_larger_than_the_chunks_in_flight", {12u << 20, 50000, 10}, true, 0},
      // Other writers may have created later files before the event: each is written whole,
      // and they are a run of files from the first (files are created in table order).
      {"many_small_files", std::vector<uint64_t>(200, 3000), false, 0},
      // The later files' directories are being made ahead of the writers when the event comes:
      // none is made after the handler's removal.
      {"many_directories_made_ahead", largeThenSmall, true, 100},
      // The later files are open, waiting for their writers, when the event comes: the
      // handler closes them before it removes the directory.
      {"files_opened_ahead", largeThenSmall, true, 0, true},
  };
  fs::path directory = makeTestDirectory("cleanup_extraction_event");
  for (const ExtractionEventCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TableRecord> records(c.sizes.size());
    std::string content;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      std::string name = c.directories > 0 ? "d" + std::to_string(i % c.directories) + "\\sub\\f" + std::to_string(i)
                                            : (i % 2 ? "lib\\f" : "f") + std::to_string(i);
      records[i].name = std::u16string(name.begin(), name.end());
      records[i].size = c.sizes[i];
      content += std::string(c.sizes[i], static_cast<char>('a' + i % 26));
    }
    records.back().flags = LastEntry;
    fs::path data = directory / (std::string(c.name) + ".bin");
    writeFileBytes(data, makeAttachedData(records, content));
    fs::path extraction = directory / ("onefile_" + std::string(c.name));

    std::vector<std::string> arguments = {windowsPathOf(data), windowsPathOf(extraction)};
    if (c.late) arguments.push_back("late");
    ProcessResult result = runUnderWine(windowsBuildDirectory() / "console_extraction_probe.exe", arguments);
    EXPECT_EQ(result.exitCode, 0x3A);  // the low 8 bits of 0xC000013A
    EXPECT_EQ(result.standardError, "");
    EXPECT_FALSE(fs::exists(extraction));
    std::vector<std::string> wholeFiles;  // what a run of whole files from the first writes
    uint64_t written = 0;
    for (size_t i = 0; i < (c.onlyTheFirst ? 1 : c.sizes.size()); i++) {
      written += c.sizes[i];
      wholeFiles.push_back("written " + std::to_string(written) + "\r\n");
    }
    if (c.onlyTheFirst) {
      EXPECT_EQ(result.standardOutput, wholeFiles[0]);
    } else {
      EXPECT_NE(std::find(wholeFiles.begin(), wholeFiles.end(), result.standardOutput), wholeFiles.end())
          << result.standardOutput;
      // Not all of them: the event stopped the extraction.
      EXPECT_NE(result.standardOutput, wholeFiles.back());
    }
  }
}

}  // namespace
