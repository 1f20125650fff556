// Running Windows programs under Wine from host tests (through cmake/wine-run, with
// WINEDEBUG=-all and the project's prefix unless WINEPREFIX names another), output captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host_process.h"

// The options of a Wine run are those of any process run.
using WineRunOptions = ProcessOptions;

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

// Starts program under Wine as startHostProgram does (every standard stream on /dev/null) and
// returns at once: the host process id of the Windows process (Wine runs it in the very
// process that is started), or -1. The caller waits for it (waitForExit, or waitpid). For
// tests that end a launcher from outside, as the system would.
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

// The host process ids of Wine processes whose command line holds marker.
std::vector<int> wineProcessesWith(const std::string& marker);

// The Windows path that Wine gives a host path (Z: maps the host's root).
std::string windowsPathOf(const std::filesystem::path& hostPath);

// The host path of the Wine prefix's temporary directory (%TEMP% of the test user).
std::filesystem::path wineTempDirectory();
