#include "tests/support/launch_support.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "attached/attached_format.h"

namespace fs = std::filesystem;

namespace launch_test {

namespace {

// The launch as launch_runner.exe saw it: its output, and the exit code (all 32 bits, as 8 hex
// digits) it reported to resultFile.
LaunchResult runnerResult(const ProcessResult& process, const fs::path& resultFile) {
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

}  // namespace

fs::path buildApplication(const fs::path& directory, const std::string& name, const std::vector<AppFile>& files) {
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

std::string fixtureBytes(const std::string& name) {
  std::string bytes = readFileBytes(windowsBuildDirectory() / "fixtures" / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::string demoBytes(const std::string& relative) {
  std::string bytes = readFileBytes(windowsBuildDirectory() / "examples" / "demo" / "app" / relative);
  EXPECT_FALSE(bytes.empty()) << relative;
  return bytes;
}

void writeRunnerCommandFile(const std::u16string& commandLine, const fs::path& commandFile) {
  writeFileBytes(commandFile, toHex(commandLine));
}

std::u16string windowsPath16(const fs::path& hostPath) { return utf16(windowsPathOf(hostPath)); }

std::u16string quoteForCommandLine(const std::u16string& argument) {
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

std::u16string joinCommandLine(const std::vector<std::u16string>& vector) {
  std::u16string line;
  for (size_t i = 0; i < vector.size(); i++) {
    if (i > 0) line.push_back(u' ');
    line += quoteForCommandLine(vector[i]);
  }
  return line;
}

std::vector<ArgumentCase> awkwardArgumentCases() {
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

LaunchResult runLauncherExactly(const fs::path& launcher, const std::u16string& commandLine,
                                const fs::path& workDirectory, const WineRunOptions& options) {
  fs::path resultFile = workDirectory / "runner-result.txt";
  fs::path commandFile = workDirectory / "runner-command.hex";
  fs::remove(resultFile);
  writeRunnerCommandFile(commandLine, commandFile);
  ProcessResult process = runUnderWine(windowsBuildDirectory() / "launch_runner.exe",
                                       {windowsPathOf(resultFile), windowsPathOf(launcher), "@" + windowsPathOf(commandFile)},
                                       options);
  return runnerResult(process, resultFile);
}

LaunchResult runLauncherWith(const fs::path& launcher, const std::u16string& commandLine,
                             const fs::path& workDirectory, const std::map<std::string, std::string>& variables,
                             WineRunOptions options) {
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

ProbeReport readProbeReport(const fs::path& path) {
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

fs::path hostPathOf(const std::u16string& windowsPath) {
  std::string path = utf8Of(windowsPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') return path.substr(2);
  const char* prefix = getenv("WINEPREFIX");
  return fs::path(prefix ? prefix : BRAXEL_WINE_PREFIX) / "drive_c" / path.substr(3);
}

std::u16string windowsDirectoryOf(const std::u16string& path) {
  return path.substr(0, path.find_last_of(u'\\'));
}

// Wine 8 puts %TEMP% at users/<name>/Temp; other versions below AppData/Local.
std::set<fs::path> extractionDirectoriesWith(const std::string& marker) {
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

}  // namespace launch_test
