// Interrupts a running launcher the way a user at its console would: starts the launcher in
// this console, waits until its application runs, and sends Ctrl+C to every process of the
// console. Needs a real console: under Wine, run it on a pseudo-terminal.
//   console_interrupt LAUNCHER READY_FILE RESULT_FILE
//     READY_FILE   the file whose appearance says the application runs (the probe main
//                  module's report)
//     RESULT_FILE  receives the report "ready 0" when the application never ran; else
//                  "generated 1" (or 0) and "exit <8 hex digits>", or "timeout 1"
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>

#include "tests/windows/support/probe_support.h"

namespace {

constexpr DWORD kReadyTimeoutMilliseconds = 120000;
constexpr DWORD kEndTimeoutMilliseconds = 60000;

// This program stays: it only watches the launcher end.
BOOL WINAPI keepRunning(DWORD) { return TRUE; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    return 100;
  }
  SetConsoleCtrlHandler(keepRunning, TRUE);
  wchar_t commandLine[MAX_PATH * 4];
  swprintf(commandLine, MAX_PATH * 4, L"\"%ls\" interrupted", argv[1]);
  PROCESS_INFORMATION process;
  // No standard handles of its own: the launcher uses this console, in this process group.
  if (!startProcess(argv[1], commandLine, nullptr, &process)) {
    return 101;
  }
  CloseHandle(process.hThread);

  std::string report;
  DWORD waited = 0;
  while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
    if (waited >= kReadyTimeoutMilliseconds ||
        WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      appendReportLine(&report, "ready", "0");
      writeFileBytes(argv[3], report);
      return 0;
    }
    Sleep(50);
    waited += 50;
  }

  // Group 0: every process attached to this console, the launcher's child included.
  BOOL generated = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  appendReportLine(&report, "generated", generated ? "1" : "0");
  appendEndReport(&report, process.hProcess, kEndTimeoutMilliseconds);
  writeFileBytes(argv[3], report);
  return 0;
}
