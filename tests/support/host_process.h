// Starting host processes from the tests: braxel-pack, the host's own tools (cmake, openssl,
// the cross compiler, objdump) and, through tests/support/wine_process.h, Windows programs
// under Wine.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  // The exit status (0 to 255; for a Windows program under Wine, the low 8 bits of its exit
  // code), or -1 when the process could not start or was ended by a signal.
  int exitCode = -1;
  bool timedOut = false;  // stopped after timeoutSeconds
  std::string standardOutput;
  std::string standardError;
};

struct ProcessOptions {
  // Variables to set (a value) or remove (no value) for the run, on top of this process's own.
  std::map<std::string, std::optional<std::string>> environment;
  std::filesystem::path workingDirectory;  // empty: the current one
  // After this many seconds the run's whole process group is killed and timedOut set; 0: no
  // limit of its own, for a run that may take long (CTest's time-out still ends the test).
  int timeoutSeconds = 120;
  // Written to the program's standard input through a pipe, which is then closed; without it
  // standard input is /dev/null.
  std::optional<std::string> standardInput;
  // Standard error goes into the same pipe as standard output (standardOutput gets both).
  bool mergeOutput = false;
  // Called on a thread of its own with the process id of the started process while the run
  // goes on (to kill it hard, say); the run waits for it to return.
  std::function<void(int pid)> whileRunning;
};

// Runs command (a program, found on PATH unless it is a path, then its arguments) in a
// process group of its own and waits for it, its standard output and error captured. A
// program that cannot be started fails the calling test.
ProcessResult runHostProgram(const std::vector<std::string>& command, const ProcessOptions& options = {});

// Starts command with the environment and working directory of options and every standard
// stream on /dev/null, and returns at once: the process id, or -1 (and the calling test fails).
// The caller waits for it (waitForExit, or waitpid for the whole status). Processes it leaves
// behind hold none of the caller's pipes.
int startHostProgram(const std::vector<std::string>& command, const ProcessOptions& options = {});

// Waits for the started process pid and returns its exit status, or -1 when it was ended by a
// signal.
int waitForExit(int pid);

// text as one word for a POSIX shell: in single quotes, a quote inside spelled '\''.
std::string shellQuoted(const std::string& text);

// Whether the host process pid still runs (exists and is no zombie).
bool hostProcessRuns(int pid);

// A file of /proc/<pid> (cmdline, stat), empty once the process has gone.
std::string procFile(int pid, const char* name);
