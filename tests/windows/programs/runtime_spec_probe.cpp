// Expands one runtime spec as a real process, so that tests can watch the cases that end the
// process as well as those that return, and can choose argv[0] through the command line.
//   runtime_spec_probe SPEC CAPACITY [no-argv0 | no-vector | show-on-abort]
// no-argv0 empties the C runtime's wide argument vector, no-vector removes it. show-on-abort
// writes "aborted|RANDOM|TIME_US|START" with the Win32 values of the three published variables
// when the expansion ends the process abnormally (exit code 3 as before).
// Writes "true|" or "false|" and the output, UTF-8, with no line end. Exit code 0 after a
// return; 5 when the expansion wrote past the capacity it was given.
#include <windows.h>

#include <signal.h>
#include <stdlib.h>
#include <wchar.h>

#include "spec/runtime_spec.h"

namespace {

constexpr uint64_t kGuardLength = 16;
constexpr wchar_t kGuard = L'#';

void writeUtf8(const wchar_t* text) {
  char bytes[65536];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, nullptr, nullptr);
  DWORD written = 0;
  if (length > 1) {
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, static_cast<DWORD>(length - 1), &written,
              nullptr);
  }
}

void writeVariable(const wchar_t* name) {
  wchar_t value[256] = L"";
  GetEnvironmentVariableW(name, value, 256);
  writeUtf8(value);
}

void showEnvironmentAndEnd(int) {
  writeUtf8(L"aborted|");
  writeVariable(L"BRAXEL_ONEFILE_RANDOM");
  writeUtf8(L"|");
  writeVariable(L"BRAXEL_ONEFILE_TIME_US");
  writeUtf8(L"|");
  writeVariable(L"BRAXEL_ONEFILE_START");
  _exit(3);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 100;
  uint64_t capacity = wcstoull(argv[2], nullptr, 10);
  wchar_t* output = static_cast<wchar_t*>(malloc((capacity + kGuardLength) * sizeof(wchar_t)));
  wmemset(output, kGuard, capacity + kGuardLength);
  static wchar_t* emptyVector[] = {nullptr};
  if (argc >= 4 && wcscmp(argv[3], L"no-argv0") == 0) __wargv = emptyVector;
  if (argc >= 4 && wcscmp(argv[3], L"no-vector") == 0) __wargv = nullptr;
  if (argc >= 4 && wcscmp(argv[3], L"show-on-abort") == 0) signal(SIGABRT, showEnvironmentAndEnd);
  bool result = expandRuntimeSpec(output, argv[1], capacity);
  for (uint64_t i = capacity; i < capacity + kGuardLength; i++) {
    if (output[i] != kGuard) return 5;
  }
  writeUtf8(result ? L"true|" : L"false|");
  writeUtf8(output);
  return 0;
}
