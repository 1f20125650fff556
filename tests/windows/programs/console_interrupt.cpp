// Interrupts a running launcher the way a user at its console would: starts the launcher in
// this console, waits until its application runs, and sends Ctrl+C to every process of the
// console. Needs a real console: under Wine, run it on a pseudo-terminal.
//   console_interrupt LAUNCHER READY_FILE RESULT_FILE
//     READY_FILE   the file whose appearance says the application runs (the probe main
//                  module's report)
//     RESULT_FILE  receives "generated 1" (or 0) and "exit <8 hex digits>", or "timeout"
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

namespace {

constexpr DWORD kReadyTimeoutMilliseconds = 120000;
constexpr DWORD kEndTimeoutMilliseconds = 60000;

// This program stays: it only watches the launcher end.
BOOL WINAPI keepRunning(DWORD) { return TRUE; }

void writeResult(const wchar_t* path, const char* text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    return 100;
  }
  SetConsoleCtrlHandler(keepRunning, TRUE);
  wchar_t commandLine[MAX_PATH * 4];
  swprintf(commandLine, MAX_PATH * 4, L"\"%ls\" interrupted", argv[1]);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[1], commandLine, nullptr, nullptr, FALSE, 0 /* this console, this group */,
                      nullptr, nullptr, &startup, &process)) {
    return 101;
  }
  CloseHandle(process.hThread);

  DWORD waited = 0;
  while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) {
    if (waited >= kReadyTimeoutMilliseconds ||
        WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      writeResult(argv[3], "not ready\n");
      return 0;
    }
    Sleep(50);
    waited += 50;
  }

  // Group 0: every process attached to this console, the launcher's child included.
  BOOL generated = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  char result[64];
  if (WaitForSingleObject(process.hProcess, kEndTimeoutMilliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    snprintf(result, sizeof result, "generated %d\ntimeout\n", generated ? 1 : 0);
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    snprintf(result, sizeof result, "generated %d\nexit %08lx\n", generated ? 1 : 0, code);
  }
  writeResult(argv[3], result);
  return 0;
}
