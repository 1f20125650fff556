// Shared pieces of the end-to-end launch tests: real launchers over the probe main module,
// started under Wine through launch_runner with an exact UTF-16 command line, so that every
// character of the arguments and all 32 bits of the exit code can be checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/launcher_builder.h"
#include "tests/support/probe_report.h"
#include "tests/support/wine_process.h"

namespace launch_test {

struct AppFile {
  std::u16string name;
  std::string contents;
};

// A launcher whose attached data holds files in this order; the first is the main module.
std::filesystem::path buildApplication(const std::filesystem::path& directory, const std::string& name,
                                       const std::vector<AppFile>& files);

// The bytes of a main-module fixture of the Windows build (fixtures/<name>), and of a file of
// the demo application (examples/demo/app/<relative>); the calling test fails when empty.
std::string fixtureBytes(const std::string& name);
std::string demoBytes(const std::string& relative);

// The Windows path that Wine gives a host path, in UTF-16.
std::u16string windowsPath16(const std::filesystem::path& hostPath);

// The argument as the user's shell would quote it for CommandLineToArgvW and the C runtime:
// the usual rule, written independently of the launcher's own code.
std::u16string quoteForCommandLine(const std::u16string& argument);

// The arguments, each quoted, joined by spaces.
std::u16string joinCommandLine(const std::vector<std::u16string>& vector);

// Argument vectors (after element 0) that test the quoting of a command line: every character
// that quoting treats specially, alone and in company. Shared by every test that checks that
// arguments pass through a launch exactly.
struct ArgumentCase {
  const char* name;
  std::vector<std::u16string> arguments;
};
std::vector<ArgumentCase> awkwardArgumentCases();

struct LaunchResult {
  bool started = false;
  uint32_t exitCode = 0;  // all 32 bits
  std::string standardOutput;
  std::string standardError;
};

// Writes commandLine for launch_runner.exe (its argument "@<file>"): its UTF-16 units as hex,
// so every character, however odd, reaches the runner exactly.
void writeRunnerCommandFile(const std::u16string& commandLine, const std::filesystem::path& commandFile);

// Runs launcher with exactly commandLine (element 0 included) and the given environment.
LaunchResult runLauncherExactly(const std::filesystem::path& launcher, const std::u16string& commandLine,
                                const std::filesystem::path& workDirectory, const WineRunOptions& options = {});

// runLauncherExactly with Windows environment variables set (an empty value removes one) by a
// Windows parent: Wine 8 gives every process it starts the prefix's TEMP and TMP, whatever the
// Linux environment holds.
LaunchResult runLauncherWith(const std::filesystem::path& launcher, const std::u16string& commandLine,
                             const std::filesystem::path& workDirectory,
                             const std::map<std::string, std::string>& variables, WineRunOptions options = {});

// What the probe main module wrote about the call it received.
struct ProbeReport {
  bool present = false;
  std::vector<std::u16string> arguments;
  std::u16string modulePath;
  std::map<std::string, std::optional<std::u16string>> variables;
  std::string startupFlags;  // STARTUPINFOW.dwFlags, eight hex digits
};
ProbeReport readProbeReport(const std::filesystem::path& path);

// The host path of a Windows path on drive C: (inside the Wine prefix) or Z: (the host's root).
std::filesystem::path hostPathOf(const std::u16string& windowsPath);

// The directory part of a Windows path.
std::u16string windowsDirectoryOf(const std::u16string& path);

// Extraction directories in Wine's temporary directory that hold a file called marker.
std::set<std::filesystem::path> extractionDirectoriesWith(const std::string& marker);

// Waits up to timeout for condition, trying it every 20 ms; returns whether it came true.
template <typename Condition>
bool waitFor(std::chrono::milliseconds timeout, Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace launch_test
