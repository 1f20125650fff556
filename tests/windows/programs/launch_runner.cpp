// Starts a program with an exact UTF-16 command line and reports its exit code with all 32
// bits, for host tests: Wine hands Linux only the low 8 bits of an exit code, and a command
// line given through Wine's own argument conversion cannot carry every character.
//   launch_runner RESULT_FILE APPLICATION COMMAND_LINE_HEX
//     runs APPLICATION with the command line whose UTF-16 units COMMAND_LINE_HEX spells in hex,
//     with this process's standard handles, environment and directory; reports "exit <the
//     exit code as eight hex digits>" to RESULT_FILE, or "not_started <error>";
//     COMMAND_LINE_HEX may also be @FILE, a file that holds the hex
//   launch_runner RESULT_FILE --short-path PATH
//     reports "short <GetShortPathNameW of PATH>" to RESULT_FILE (no line when it fails)
#include <windows.h>

#include <wchar.h>

#include <string>

#include "tests/windows/support/probe_support.h"

namespace {

std::string narrowHex(const wchar_t* hex) {
  std::string narrow;
  for (const wchar_t* c = hex; *c; c++) narrow.push_back(static_cast<char>(*c));
  return narrow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string report;
  if (argc == 4 && wcscmp(argv[2], L"--short-path") == 0) {
    static wchar_t shortPath[32768];
    DWORD length = GetShortPathNameW(argv[3], shortPath, 32768);
    if (length > 0 && length < 32768) appendReportText(&report, "short", shortPath);
    writeFileBytes(argv[1], report);
    return 0;
  }
  if (argc != 4) return 100;

  // "@FILE": the hex is in FILE, for command lines longer than Wine passes on as an argument.
  std::string hex;
  if (argv[3][0] == L'@') {
    if (!readFileBytes(argv[3] + 1, &hex)) return 102;
  } else {
    hex = narrowHex(argv[3]);
  }
  std::wstring commandLine = fromHex(hex);
  StandardHandles handles = ownStandardHandles();
  PROCESS_INFORMATION process;
  if (!startProcess(argv[2], commandLine.data(), &handles, &process)) {
    appendReportLine(&report, "not_started", std::to_string(GetLastError()));
    writeFileBytes(argv[1], report);
    return 101;
  }
  DWORD code = waitForExit(&process);
  appendReportLine(&report, "exit", hexDigits(code, 8));
  writeFileBytes(argv[1], report);
  return static_cast<int>(code);
}
