// The small console program of the 'pack --run' start-up figure, and its floor:
//
//   run_floor [ARGUMENTS...]
//
// Started by hand, it starts itself once more with the same command line, standard handles and
// current directory, waits, and ends with the child's exit code: two process starts of a small
// console program, the floor of a launcher that starts the program itself. With
// BENCH_FLOOR_CHILD set (the child, the program packed with --env BENCH_FLOOR_CHILD=1, or the
// program alone) it ends at once with 0.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int wmain() {
  if (GetEnvironmentVariableW(L"BENCH_FLOOR_CHILD", nullptr, 0) != 0) return 0;
  static wchar_t executable[32768];
  DWORD length = GetModuleFileNameW(nullptr, executable, 32768);
  if (length == 0 || length >= 32768) return 110;
  SetEnvironmentVariableW(L"BENCH_FLOOR_CHILD", L"1");
  size_t size = wcslen(GetCommandLineW()) + 1;
  wchar_t* commandLine = static_cast<wchar_t*>(malloc(size * sizeof(wchar_t)));
  if (commandLine == nullptr) return 111;
  memcpy(commandLine, GetCommandLineW(), size * sizeof(wchar_t));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(executable, commandLine, nullptr, nullptr, TRUE /* the standard handles */, 0, nullptr,
                      nullptr, &startup, &process)) {
    return 112;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 113;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
