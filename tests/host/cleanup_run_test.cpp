// The extraction directory of real launchers under Wine: gone after every run that ends
// normally, whatever the application returns, and gone after an interrupt that reaches a
// running launcher.
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/host/launch_support.h"

namespace {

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
// too: without a handler of its own it ends at once; when it ignores Ctrl+C, the parent's
// handler terminates it after the grace period. Either way the launcher ends and its
// extraction directory is gone.
TEST(CleanupRunTest, AnInterruptEndsTheApplicationAndRemovesTheExtractionDirectory) {
  fs::path directory = makeTestDirectory("cleanup_interrupt");
  fs::path launcher = consoleSubsystemCopy(buildCleanupApplication(directory, "app"));
  for (bool childIgnores : {false, true}) {
    SCOPED_TRACE(childIgnores ? "the child ignores Ctrl+C" : "the child ends on Ctrl+C");
    fs::path report = directory / "report.txt";
    fs::path result = directory / "result.txt";
    fs::remove(report);
    fs::remove(result);
    WineRunOptions options;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    options.environment["PROBE_MAIN_SLEEP_MS"] = "60000";
    if (childIgnores) options.environment["PROBE_MAIN_IGNORE_CTRL"] = "1";
    options.environment["PROBE_MAIN_EXIT"] = std::nullopt;
    options.timeoutSeconds = 300;
    ProcessResult run = runUnderWineOnTerminal(windowsBuildDirectory() / "console_interrupt.exe",
                                               {windowsPathOf(launcher), windowsPathOf(report), windowsPathOf(result)},
                                               options);
    EXPECT_EQ(run.exitCode, 0);

    Report outcome = readReport(result);
    EXPECT_EQ(outcome.value("generated"), "1") << readFileBytes(result);
    EXPECT_EQ(outcome.value("exit").size(), 8u) << readFileBytes(result);
    fs::path extraction = reportedExtractionDirectory(report);
    ASSERT_FALSE(extraction.empty());
    EXPECT_FALSE(fs::exists(extraction)) << extraction;
    if (fs::exists(extraction)) fs::remove_all(extraction);
  }
}

// A console event while the parent extracts: the extraction stops after the file it is writing
// (which holds the handler's removal off until it is closed), no child is started, and the
// run ends once the handler's removal has finished, with nothing left behind.
TEST(CleanupRunTest, AnEventDuringExtractionStopsItAndStartsNoChild) {
  fs::path directory = makeTestDirectory("cleanup_extraction_event");
  std::vector<TableRecord> records(3);
  records[0].name = u"main.dll";
  records[0].size = 100000;  // several chunks: the event comes with the first of them
  records[1].name = u"lib\\second.bin";
  records[1].size = 50000;
  records[2].name = u"third.txt";
  records[2].size = 10;
  records[2].flags = LastEntry;
  std::string content = std::string(100000, 'm') + std::string(50000, 's') + std::string(10, 't');
  fs::path data = directory / "attached.bin";
  writeFileBytes(data, makeAttachedData(records, content));
  fs::path extraction = directory / "onefile_event";

  ProcessResult result = runUnderWine(windowsBuildDirectory() / "console_extraction_probe.exe",
                                      {windowsPathOf(data), windowsPathOf(extraction)});
  EXPECT_EQ(result.exitCode, 0x3A);  // the low 8 bits of 0xC000013A
  EXPECT_EQ(result.standardOutput, "written 100000\r\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_FALSE(fs::exists(extraction));
}

}  // namespace
