// Starts a launcher as a program started without a console window would be: with
// CREATE_NO_WINDOW (a console of its own, without a window) and standard input closed (no
// handle, or with "pipe" as a third argument, a pipe whose writing end is closed), its output
// and error this process's own; reports its exit code.
//   no_window_start RESULT_FILE LAUNCHER [pipe]
//     RESULT_FILE  receives "exit <8 hex digits>", or "timeout 1" when the launcher has not
//                  ended within 20 seconds (it is then terminated), or "not_started <error>"
#include <windows.h>

#include <string>

#include "tests/windows/support/probe_support.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    return 100;
  }
  std::wstring commandLine = L"\"" + std::wstring(argv[2]) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;  // closed
  if (argc == 4) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE writer = nullptr;
    CreatePipe(&startup.hStdInput, &writer, &inheritable, 0);
    CloseHandle(writer);
  }
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::string report;
  if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE /* the standard handles */,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
    appendReportLine(&report, "not_started", std::to_string(GetLastError()));
    writeFileBytes(argv[1], report);
    return 0;
  }
  CloseHandle(process.hThread);
  appendEndReport(&report, process.hProcess, 20000);
  CloseHandle(process.hProcess);
  writeFileBytes(argv[1], report);
  return 0;
}
