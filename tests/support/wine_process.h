// Running Windows programs under Wine from host tests, with their output captured.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;   // the low 8 bits of the Windows exit code, as Wine hands it to Linux
  bool timedOut = false;
  std::string standardOutput;
  std::string standardError;
};

struct WineRunOptions {
  // Variables to set (a value) or remove (no value) for the run, on top of this process's own.
  std::map<std::string, std::optional<std::string>> environment;
  std::filesystem::path workingDirectory;  // empty: the current one
  int timeoutSeconds = 120;
  // Written to the program's standard input through a pipe, which is then closed; without it
  // standard input is /dev/null.
  std::optional<std::string> standardInput;
  // Standard error goes into the same pipe as standard output (standardOutput gets both).
  bool mergeOutput = false;
  // Called on a thread of its own with the Unix process id of the started Wine process while
  // the run goes on (to kill it hard, say); the run waits for it to return.
  std::function<void(int pid)> whileRunning;
};

// Runs program (a Windows executable) with arguments under the project's Wine prefix and
// waits for it.
ProcessResult runUnderWine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const WineRunOptions& options = {});

// Runs program as runUnderWine does, with TEMP and TMP naming temporaryDirectory, so that a
// launcher's extraction directory lands there. Wine takes both variables from its registry
// when a process starts, whatever the host environment says, so cmd sets them inside Wine.
// The arguments are passed through cmd's command line: plain words only (no quotes, spaces
// or characters that cmd interprets).
ProcessResult runUnderWineWithTemp(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                   const std::filesystem::path& temporaryDirectory,
                                   const WineRunOptions& options = {});

// Starts program under Wine as runUnderWine does, but with every standard stream on
// /dev/null, and returns at once: the host process id of the Windows process (Wine runs it in
// the very process that is started), or -1. The caller waits for it with waitpid. For tests
// that end a launcher from outside, as the system would; processes it leaves behind hold
// none of the caller's pipes.
int startUnderWine(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const WineRunOptions& options = {});

// Runs program as runUnderWine does, but on a pseudo-terminal that util-linux script(1)
// provides, with every stream of the run on /dev/null: Wine 8.0 gives a process a console only
// on a terminal, and console events need one. exitCode is the program's (through script),
// 124 when the run was stopped after options.timeoutSeconds; no output is captured.
ProcessResult runUnderWineOnTerminal(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     const WineRunOptions& options = {});

// Runs a shell command with WINEPREFIX set to prefix (and WINEDEBUG=-all, Mono and Gecko
// left out), every stream on /dev/null: Wine's own background processes that it starts must
// not hold a test's pipes. The shell's exit status, as std::system returns it.
int runInWinePrefix(const std::filesystem::path& prefix, const std::string& command);

// text as one word for a POSIX shell: in single quotes, a quote inside spelled '\''.
std::string shellQuoted(const std::string& text);

// The host process ids of Wine processes whose command line holds marker.
std::vector<int> wineProcessesWith(const std::string& marker);

// Whether the host process pid still runs (exists and is no zombie).
bool hostProcessRuns(int pid);

// A file of /proc/<pid> (cmdline, stat), empty once the process has gone.
std::string procFile(int pid, const char* name);

// The Windows path that Wine gives a host path (Z: maps the host's root).
std::string windowsPathOf(const std::filesystem::path& hostPath);

// The host path of the Wine prefix's temporary directory (%TEMP% of the test user).
std::filesystem::path wineTempDirectory();
