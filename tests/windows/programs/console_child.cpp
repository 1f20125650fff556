// A child for the console handler tests: writes "ready" to standard output once it runs, sleeps,
// and returns the exit code given.
//   console_child SLEEP_MS EXIT_CODE [ignore]   ignore: Ctrl+C is ignored, as some programs do
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    return 100;
  }
  if (argc > 3 && wcscmp(argv[3], L"ignore") == 0) {
    SetConsoleCtrlHandler(nullptr, TRUE /* ignore Ctrl+C */);
  }
  puts("ready");
  fflush(stdout);
  Sleep(wcstoul(argv[1], nullptr, 10));
  return static_cast<int>(wcstoul(argv[2], nullptr, 10));
}
