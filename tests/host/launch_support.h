// Shared pieces of the end-to-end launch tests: real launchers over the probe main module,
// started under Wine through launch_runner with an exact UTF-16 command line, so that every
// character of the arguments and all 32 bits of the exit code can be checked.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "attached/attached_format.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/probe_report.h"
#include "tests/support/wine_process.h"

namespace launch_test {

namespace fs = std::filesystem;

struct AppFile {
  std::u16string name;
  std::string contents;
};

// A launcher whose attached data holds files in this order; the first is the main module.
inline fs::path buildApplication(const fs::path& directory, const std::string& name,
                                 const std::vector<AppFile>& files) {
  std::vector<TableRecord> records;
  std::string content;
  for (const AppFile& file : files) {
    TableRecord record;
    record.size = file.contents.size();
    record.name = file.name;
    records.push_back(record);
    content += file.contents;
  }
  if (!records.empty()) records.back().flags = LastEntry;
  return buildLauncher(directory, name, makeAttachedData(records, content));
}

inline std::string fixtureBytes(const std::string& name) {
  std::string bytes = readFileBytes(windowsBuildDirectory() / "fixtures" / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

inline std::string demoBytes(const std::string& relative) {
  std::string bytes = readFileBytes(windowsBuildDirectory() / "examples" / "demo" / "app" / relative);
  EXPECT_FALSE(bytes.empty()) << relative;
  return bytes;
}

inline std::u16string windowsPath16(const fs::path& hostPath) {
  return utf16(windowsPathOf(hostPath));
}

// The argument as the user's shell would quote it for CommandLineToArgvW and the C runtime:
// the usual rule, written independently of the launcher's own code.
inline std::u16string quoteForCommandLine(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) return argument;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      backslashes++;
      continue;
    }
    out.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, u'\\');
  out.push_back(u'"');
  return out;
}

inline std::u16string joinCommandLine(const std::vector<std::u16string>& vector) {
  std::u16string line;
  for (size_t i = 0; i < vector.size(); i++) {
    if (i > 0) line.push_back(u' ');
    line += quoteForCommandLine(vector[i]);
  }
  return line;
}

// Argument vectors (after element 0) that test the quoting of a command line: every character
// that quoting treats specially, alone and in company. Shared by every test that checks that
// arguments pass through a launch exactly.
struct ArgumentCase {
  const char* name;
  std::vector<std::u16string> arguments;
};

inline std::vector<ArgumentCase> awkwardArgumentCases() {
  return {
      {"none", {}},
      {"plain", {u"one", u"two", u"three"}},
      {"empty", {u"", u"x", u""}},
      {"spaces", {u"a b", u" leading", u"trailing ", u"   "}},
      {"tabs", {u"a\tb", u"\t"}},
      {"line_feed", {u"\n", u"two\nlines"}},
      {"vertical_tab", {u"\v", u"a\vb"}},
      {"quotes", {u"\"", u"say \"hi\"", u"\"\"", u"a\"b"}},
      {"backslash_before_quote", {u"\\\"", u"\\\\\"", u"a\\\"b c", u"\\\\\\\"x"}},
      {"backslash_at_end", {u"dir\\", u"dir with space\\", u"two\\\\", u"sp ace\\\\\\"}},
      {"backslash_inside", {u"a\\b", u"C:\\Program Files\\x", u"\\\\server\\share"}},
      {"non_ascii", {u"caf\u00e9", u"\u20ac 5", u"\u65e5\u672c\u8a9e", u"\U0001F600 smile"}},
      {"mixed", {u"-o", u"out dir\\", u"--name=\"x y\"", u"\t\n\v\"\\"}},
  };
}

struct LaunchResult {
  bool started = false;
  uint32_t exitCode = 0;  // all 32 bits
  std::string standardOutput;
  std::string standardError;
};

// Writes commandLine for launch_runner.exe: its UTF-16 units as hex, so every character,
// however odd, reaches the runner exactly.
inline void writeRunnerCommandFile(const std::u16string& commandLine, const fs::path& commandFile) {
  writeFileBytes(commandFile, toHex(commandLine));
}

// The launch as launch_runner.exe saw it: its output, and the exit code (all 32 bits, as 8 hex
// digits) it reported to resultFile.
inline LaunchResult runnerResult(const ProcessResult& process, const fs::path& resultFile) {
  LaunchResult result;
  result.standardOutput = process.standardOutput;
  result.standardError = process.standardError;
  std::string code = readReport(resultFile).value("exit");
  EXPECT_FALSE(process.timedOut);
  EXPECT_EQ(code.size(), 8u) << "runner result: " << readFileBytes(resultFile);
  if (code.size() == 8) {
    result.started = true;
    result.exitCode = static_cast<uint32_t>(std::stoul(code, nullptr, 16));
  }
  return result;
}

// Runs launcher with exactly commandLine (element 0 included) and the given environment.
inline LaunchResult runLauncherExactly(const fs::path& launcher, const std::u16string& commandLine,
                                       const fs::path& workDirectory, const WineRunOptions& options = {}) {
  fs::path resultFile = workDirectory / "runner-result.txt";
  fs::path commandFile = workDirectory / "runner-command.hex";
  fs::remove(resultFile);
  writeRunnerCommandFile(commandLine, commandFile);
  ProcessResult process = runUnderWine(windowsBuildDirectory() / "launch_runner.exe",
                                       {windowsPathOf(resultFile), windowsPathOf(launcher), "@" + windowsPathOf(commandFile)},
                                       options);
  return runnerResult(process, resultFile);
}

// runLauncherExactly with Windows environment variables set (an empty value removes one) by a
// Windows parent: Wine 8 gives every process it starts the prefix's TEMP and TMP, whatever the
// Linux environment holds.
inline LaunchResult runLauncherWith(const fs::path& launcher, const std::u16string& commandLine,
                             const fs::path& workDirectory, const std::map<std::string, std::string>& variables,
                             WineRunOptions options = {}) {
  fs::path resultFile = workDirectory / "runner-result.txt";
  fs::path commandFile = workDirectory / "runner-command.hex";
  fs::path environmentFile = workDirectory / "runner-environment.txt";
  fs::remove(resultFile);
  writeRunnerCommandFile(commandLine, commandFile);
  std::string assignments;
  for (const auto& [name, value] : variables) assignments += name + "=" + value + "\n";
  writeFileBytes(environmentFile, assignments);
  ProcessResult process = runUnderWine(
      windowsBuildDirectory() / "reliability_runner.exe",
      {"environment", windowsPathOf(environmentFile), windowsPathOf(windowsBuildDirectory() / "launch_runner.exe"),
       windowsPathOf(resultFile), windowsPathOf(launcher), "@" + windowsPathOf(commandFile)},
      options);
  return runnerResult(process, resultFile);
}

// What the probe main module wrote about the call it received.
struct ProbeReport {
  bool present = false;
  std::vector<std::u16string> arguments;
  std::u16string modulePath;
  std::map<std::string, std::optional<std::u16string>> variables;
  std::string startupFlags;  // STARTUPINFOW.dwFlags, eight hex digits
};

inline ProbeReport readProbeReport(const fs::path& path) {
  ProbeReport report;
  Report lines = readReport(path);
  report.present = lines.present;
  for (const auto& [label, value] : lines.lines) {
    if (label.rfind("arg", 0) == 0 && label != "argc") {
      report.arguments.push_back(fromHex(value));
    } else if (label == "startup_flags") {
      report.startupFlags = value;
    } else if (label == "module") {
      report.modulePath = fromHex(value);
    } else if (label.rfind("BRAXEL_", 0) == 0) {
      if (value == "unset") {
        report.variables[label] = std::nullopt;
      } else {
        report.variables[label] = fromHex(value);
      }
    }
  }
  return report;
}

inline std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The host path of a Windows path on drive C: (inside the Wine prefix) or Z: (the host's root).
inline fs::path hostPathOf(const std::u16string& windowsPath) {
  std::string path = narrow(windowsPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') return path.substr(2);
  const char* prefix = getenv("WINEPREFIX");
  return fs::path(prefix ? prefix : BRAXEL_WINE_PREFIX) / "drive_c" / path.substr(3);
}

// The directory part of a Windows path.
inline std::u16string windowsDirectoryOf(const std::u16string& path) {
  return path.substr(0, path.find_last_of(u'\\'));
}

// Extraction directories in Wine's temporary directory that hold a file called marker. Wine
// 8 puts %TEMP% at users/<name>/Temp; other versions below AppData/Local.
inline std::set<fs::path> extractionDirectoriesWith(const std::string& marker) {
  std::set<fs::path> found;
  const passwd* account = getpwuid(getuid());
  fs::path users = hostPathOf(u"C:\\users") / (account ? account->pw_name : "root");
  for (const fs::path& temp : {users / "Temp", users / "AppData" / "Local" / "Temp"}) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp, error)) {
      if (entry.path().filename().string().rfind("onefile_", 0) == 0 && fs::exists(entry.path() / marker)) {
        found.insert(entry.path());
      }
    }
  }
  return found;
}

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
