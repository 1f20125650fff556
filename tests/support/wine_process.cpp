#include "tests/support/wine_process.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// A Wine run of program: the command that runs it, then its arguments.
std::vector<std::string> wineCommand(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {BRAXEL_WINE_RUN, program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// options with Wine's debug output off and the project's prefix, unless the run (or, for the
// prefix, this process's environment) names others.
ProcessOptions wineOptions(const WineRunOptions& options) {
  ProcessOptions wine = options;
  wine.environment.emplace("WINEDEBUG", "-all");
  if (getenv("WINEPREFIX") == nullptr) wine.environment.emplace("WINEPREFIX", BRAXEL_WINE_PREFIX);
  return wine;
}

}  // namespace

ProcessResult runUnderWine(const fs::path& program, const std::vector<std::string>& arguments,
                           const WineRunOptions& options) {
  return runHostProgram(wineCommand(program, arguments), wineOptions(options));
}

ProcessResult runUnderWineWithTemp(const fs::path& program, const std::vector<std::string>& arguments,
                                   const fs::path& temporaryDirectory, const WineRunOptions& options) {
  std::string directory = windowsPathOf(temporaryDirectory);
  // No space may stand before &&, since cmd would make it part of the variable's value. The words
  // are joined without quoting, so paths and arguments must hold no spaces or characters special
  // to cmd.
  std::string commandLine = "set TEMP=" + directory + "&& set TMP=" + directory + "&& " + windowsPathOf(program);
  for (const std::string& argument : arguments) commandLine += " " + argument;
  return runUnderWine("cmd", {"/c", commandLine}, options);
}

int startUnderWine(const fs::path& program, const std::vector<std::string>& arguments,
                   const WineRunOptions& options) {
  return startHostProgram(wineCommand(program, arguments), wineOptions(options));
}

ProcessResult runUnderWineOnTerminal(const fs::path& program, const std::vector<std::string>& arguments,
                                     const WineRunOptions& options) {
  ProcessResult result;
  std::string command = "exec";
  for (const std::string& word : wineCommand(program, arguments)) command += " " + shellQuoted(word);
  int pid = startHostProgram({"timeout", std::to_string(options.timeoutSeconds), "script", "-qec", command, "/dev/null"},
                         wineOptions(options));
  if (pid < 0) return result;
  result.exitCode = waitForExit(pid);
  result.timedOut = result.exitCode == 124;  // what timeout ends with when the time is up
  return result;
}

std::vector<int> wineProcessesWith(const std::string& marker) {
  std::vector<int> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = procFile(std::stoi(name), "cmdline");
    // The arguments in cmdline are separated by zero bytes, so the marker must lie within one of
    // them. Any host process that carries it is counted, hence a marker should be unique to its
    // test.
    if (commandLine.find(marker) != std::string::npos && hostProcessRuns(std::stoi(name))) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

int runInWinePrefix(const fs::path& prefix, const std::string& command) {
  std::string line = "export WINEPREFIX=" + shellQuoted(prefix.string()) +
                     " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='; { " + command + "; } </dev/null >/dev/null 2>&1";
  return std::system(line.c_str());
}

std::string windowsPathOf(const fs::path& hostPath) {
  // Wine maps drive Z: to the host's root by default. Dots are resolved first, so /tmp/a/../b
  // becomes Z:\tmp\b.
  std::string text = "Z:" + fs::absolute(hostPath).lexically_normal().string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

fs::path wineTempDirectory() {
  // Reads this process's environment, so a prefix set only in a run's options is not seen here.
  const char* prefix = getenv("WINEPREFIX");
  fs::path users = fs::path(prefix ? prefix : BRAXEL_WINE_PREFIX) / "drive_c" / "users";
  const char* user = getenv("USER");
  std::string name = user ? user : "root";
  // Wine 8 puts the temporary directory at users/<name>/Temp; later versions use the Windows
  // layout, AppData/Local/Temp.
  fs::path wine8 = users / name / "Temp";
  return fs::exists(wine8) ? wine8 : users / name / "AppData" / "Local" / "Temp";
}
