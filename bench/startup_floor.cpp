// The floor of a packed application's start: what any start that runs the application in a
// second process of the same executable pays, and nothing else. A GUI program, like the
// launcher the demo is packed with:
//
//   startup_floor MAIN_MODULE [ARGUMENTS...]
//
// Started by hand, it starts itself once more with the same command line, the same standard
// handles and current directory, waits, and ends with the child's exit code. The child does what
// demo_plain.exe does: loads MAIN_MODULE (DLLs from its directory and the system directory) and
// returns what its entry point (ordinal 1) returns for the arguments after MAIN_MODULE. So the
// floor holds two process starts and the application's own work, and leaves out what a launcher
// adds: reading the attached data, extraction, removal.
//
// Imports only KERNEL32 and msvcrt, as the launcher does; BENCH_FLOOR_CHILD marks the child.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace {

constexpr wchar_t kChildVariable[] = L"BENCH_FLOOR_CHILD";

using MainModuleEntry = int (*)(int, wchar_t**, const wchar_t*);

int runParent() {
  static wchar_t executable[32768];
  DWORD length = GetModuleFileNameW(nullptr, executable, 32768);
  if (length == 0 || length >= 32768) return 110;
  SetEnvironmentVariableW(kChildVariable, L"1");
  // CreateProcessW may write into the command line: a copy of our own, unchanged.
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
  if (!CreateProcessW(executable, commandLine, nullptr, nullptr, TRUE /* the standard handles */, 0,
                      nullptr /* our environment, with the child's mark */, nullptr /* our directory */,
                      &startup, &process)) {
    return 112;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 113;
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}

#ifndef BENCH_RUN_FLOOR
int runChild(int argc, wchar_t** argv) {
  if (argc < 2) return 120;
  HMODULE module = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return 121;
  FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(1));
  if (address == nullptr) return 122;
  MainModuleEntry entry;
  static_assert(sizeof entry == sizeof address, "an entry point is a code address");
  memcpy(&entry, &address, sizeof entry);
  // The application sees our own path first, then its arguments, and where it was loaded from.
  const wchar_t* modulePath = argv[1];
  argv[1] = argv[0];
  return entry(argc - 1, argv + 1, modulePath);
}
#endif

}  // namespace

#ifdef BENCH_RUN_FLOOR
// run_floor.exe, the small console program of the 'pack --run' figure, built from this file
// with BENCH_RUN_FLOOR: started by hand it starts itself once and waits, as above, the floor of
// a launcher that starts its program itself; as the child (BENCH_FLOOR_CHILD set: the program
// packed with --env BENCH_FLOOR_CHILD=1, or the program alone) it ends at once with 0.
int wmain() {
  if (GetEnvironmentVariableW(kChildVariable, nullptr, 0) == 0) return runParent();
  return 0;
}
#else
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (GetEnvironmentVariableW(kChildVariable, nullptr, 0) == 0) return runParent();
  return runChild(__argc, __wargv);
}
#endif
