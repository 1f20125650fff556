// The main module of the benchmarks. Its entry point (ordinal 1) notes the moment it runs and
// returns at once, so a run of a packed application measures the launcher and nothing else:
//   BENCH_STAMP_FILE=<file>   write "<counter> 0" to <file>: QueryPerformanceCounter taken as
//                             the first thing the entry point does (the 0 is the time to leave
//                             out, none here; bench_driver reads both)
// bench/run builds it twice: small, and with a large block of real binary bytes appended as
// read-only data (bench_blob.S), so that it has the size of a real application's main module.
#include <windows.h>

#include <stdio.h>

extern "C" int benchMain(int, wchar_t**, const wchar_t*) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  wchar_t path[32768];
  DWORD length = GetEnvironmentVariableW(L"BENCH_STAMP_FILE", path, 32768);
  if (length == 0 || length >= 32768) return 0;
  char line[64];
  int size = snprintf(line, sizeof line, "%lld 0\n", static_cast<long long>(now.QuadPart));
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 90;
  DWORD written = 0;
  BOOL ok = WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  return ok ? 0 : 91;
}
