// Starts one Windows program for bench/run and measures it from the Windows side, so that the
// start time and the program's own time stamps come from the same clock
// (QueryPerformanceCounter, which Wine takes from the system's monotonic clock in every process).
//
//   bench_driver time STAMP_FILE LOG_FILE PROGRAM [ARGUMENTS...]
//       Takes the counter right before CreateProcessW, waits for the program to end and prints
//       "time exit=<code> mark=<s> end=<s>": end is the time until the process had ended; mark
//       is the time until the moment the program noted in STAMP_FILE ("<counter> <left out>":
//       the counter at its mark and a number of counter ticks of its own work to leave out,
//       e.g. loading its input), or -1 when it wrote no stamp. BENCH_STAMP_FILE names the file
//       for the program and the processes it starts.
//   bench_driver memory LOG_FILE PROGRAM [ARGUMENTS...]
//       Runs the program and, every 2 ms until it ends, reads the memory counters of the
//       program and of the first process it starts (its child). Prints
//       "memory exit=<code> peak_ws=<bytes> peak_private=<bytes> child_peak_ws=<bytes>
//       child_peak_private=<bytes>" (0 for a child that never appeared). The peak working set is
//       the process's own peak (under Wine 8: the Linux process's peak resident size); the
//       private figure is the largest private usage seen (under Wine 8: resident anonymous
//       memory plus swap), which has no peak counter of its own.
//   bench_driver idle
//       Does nothing: the memory and time of a Windows process that only starts and ends.
//   bench_driver start-main MAIN_MODULE [ARGUMENTS...]
//       Loads MAIN_MODULE (an already extracted main module) the way a plain program would and
//       calls its entry point (ordinal 1) with the arguments; returns its result. The reference
//       for the part of a launcher run that any start of the application pays.
//
// The program's standard output and error go to LOG_FILE, its standard input is NUL.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

namespace {

// Appends one argument quoted so that CommandLineToArgvW and the C runtime read it back as is.
void appendQuoted(std::wstring* commandLine, const wchar_t* argument) {
  if (!commandLine->empty()) commandLine->push_back(L' ');
  if (argument[0] != L'\0' && wcspbrk(argument, L" \t\"") == nullptr) {
    commandLine->append(argument);
    return;
  }
  commandLine->push_back(L'"');
  size_t backslashes = 0;
  for (const wchar_t* c = argument; *c; c++) {
    if (*c == L'\\') {
      backslashes++;
      continue;
    }
    if (*c == L'"') commandLine->append(2 * backslashes + 1, L'\\');
    else commandLine->append(backslashes, L'\\');
    backslashes = 0;
    commandLine->push_back(*c);
  }
  commandLine->append(2 * backslashes, L'\\');
  commandLine->push_back(L'"');
}

[[noreturn]] void failWith(const char* what) {
  fprintf(stderr, "bench_driver: %s failed (error %lu)\n", what, GetLastError());
  exit(120);
}

struct Started {
  PROCESS_INFORMATION process;
  LARGE_INTEGER startCounter;
};

// Starts argv[0..argc) with its output going to logPath; the counter is read right before the
// process is created.
Started startProgram(const wchar_t* logPath, int argc, wchar_t** argv) {
  std::wstring commandLine;
  for (int i = 0; i < argc; i++) appendQuoted(&commandLine, argv[i]);
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE log = CreateFileW(logPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           CREATE_ALWAYS, 0, nullptr);
  if (log == INVALID_HANDLE_VALUE) failWith("CreateFileW of the log file");
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) failWith("CreateFileW of NUL");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = log;
  startup.hStdError = log;
  Started started = {};
  QueryPerformanceCounter(&started.startCounter);
  if (!CreateProcessW(argv[0], &commandLine[0], nullptr, nullptr, TRUE /* the log and NUL handles */,
                      0, nullptr, nullptr, &startup, &started.process)) {
    failWith("CreateProcessW");
  }
  CloseHandle(started.process.hThread);
  CloseHandle(log);
  CloseHandle(input);
  return started;
}

DWORD exitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) failWith("GetExitCodeProcess");
  return code;
}

int timeProgram(const wchar_t* stampPath, const wchar_t* logPath, int argc, wchar_t** argv) {
  DeleteFileW(stampPath);
  SetEnvironmentVariableW(L"BENCH_STAMP_FILE", stampPath);
  Started started = startProgram(logPath, argc, argv);
  WaitForSingleObject(started.process.hProcess, INFINITE);
  LARGE_INTEGER endCounter, frequency;
  QueryPerformanceCounter(&endCounter);
  QueryPerformanceFrequency(&frequency);
  DWORD code = exitCodeOf(started.process.hProcess);
  CloseHandle(started.process.hProcess);

  double seconds = static_cast<double>(frequency.QuadPart);
  double mark = -1;
  FILE* stamp = _wfopen(stampPath, L"r");
  if (stamp != nullptr) {
    long long markCounter = 0, leftOut = 0;
    if (fscanf(stamp, "%lld %lld", &markCounter, &leftOut) == 2) {
      mark = static_cast<double>(markCounter - started.startCounter.QuadPart - leftOut) / seconds;
    }
    fclose(stamp);
  }
  printf("time exit=%lu mark=%.6f end=%.6f\n", code, mark,
         static_cast<double>(endCounter.QuadPart - started.startCounter.QuadPart) / seconds);
  return 0;
}

struct MemoryPeaks {
  SIZE_T peakWorkingSet = 0;
  SIZE_T peakPrivate = 0;
};

void sampleMemory(HANDLE process, MemoryPeaks* peaks) {
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    return;  // the process has just ended
  }
  if (counters.PeakWorkingSetSize > peaks->peakWorkingSet) peaks->peakWorkingSet = counters.PeakWorkingSetSize;
  // Wine 8 leaves PrivateUsage at 0 for other processes and reports the resident anonymous
  // memory (plus swap) as PagefileUsage; Windows gives both the private commit.
  SIZE_T privateBytes = counters.PrivateUsage > counters.PagefileUsage ? counters.PrivateUsage : counters.PagefileUsage;
  if (privateBytes > peaks->peakPrivate) peaks->peakPrivate = privateBytes;
}

// The first process whose parent is parentId, opened for reading its counters; null if none.
HANDLE openChildOf(DWORD parentId) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  HANDLE child = nullptr;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId) {
      child = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, entry.th32ProcessID);
      if (child != nullptr) break;
    }
  }
  CloseHandle(snapshot);
  return child;
}

int measureMemory(const wchar_t* logPath, int argc, wchar_t** argv) {
  Started started = startProgram(logPath, argc, argv);
  MemoryPeaks parent, child;
  HANDLE childProcess = nullptr;
  for (;;) {
    sampleMemory(started.process.hProcess, &parent);
    if (childProcess == nullptr) childProcess = openChildOf(started.process.dwProcessId);
    if (childProcess != nullptr) sampleMemory(childProcess, &child);
    if (WaitForSingleObject(started.process.hProcess, 2) == WAIT_OBJECT_0) break;
  }
  DWORD code = exitCodeOf(started.process.hProcess);
  CloseHandle(started.process.hProcess);
  if (childProcess != nullptr) CloseHandle(childProcess);
  printf("memory exit=%lu peak_ws=%llu peak_private=%llu child_peak_ws=%llu child_peak_private=%llu\n", code,
         static_cast<unsigned long long>(parent.peakWorkingSet), static_cast<unsigned long long>(parent.peakPrivate),
         static_cast<unsigned long long>(child.peakWorkingSet), static_cast<unsigned long long>(child.peakPrivate));
  return 0;
}

using MainModuleEntry = int (*)(int, wchar_t**, const wchar_t*);

int startMain(int argc, wchar_t** argv) {
  HMODULE module = LoadLibraryExW(argv[0], nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) failWith("LoadLibraryExW of the main module");
  FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(1));
  if (address == nullptr) failWith("GetProcAddress of ordinal 1");
  MainModuleEntry entry;
  static_assert(sizeof entry == sizeof address, "an entry point is a code address");
  memcpy(&entry, &address, sizeof entry);
  return entry(argc, argv, argv[0]);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && wcscmp(argv[1], L"idle") == 0) return 0;
  if (argc >= 3 && wcscmp(argv[1], L"start-main") == 0) return startMain(argc - 2, argv + 2);
  if (argc >= 5 && wcscmp(argv[1], L"time") == 0) return timeProgram(argv[2], argv[3], argc - 4, argv + 4);
  if (argc >= 4 && wcscmp(argv[1], L"memory") == 0) return measureMemory(argv[2], argc - 3, argv + 3);
  fprintf(stderr,
          "usage: bench_driver time STAMP_FILE LOG_FILE PROGRAM [ARGUMENTS...]\n"
          "       bench_driver memory LOG_FILE PROGRAM [ARGUMENTS...]\n"
          "       bench_driver idle\n"
          "       bench_driver start-main MAIN_MODULE [ARGUMENTS...]\n");
  return 2;
}
