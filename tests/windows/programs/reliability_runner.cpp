// Starts many launches of one launcher from one Windows process, for the concurrency and soak
// tests: one Wine process that starts the launches costs far less than a Wine start per launch.
// Every launch runs the reliability_main module's "isolate" order with its own token.
//   reliability_runner together LAUNCHER COUNT REPORT_DIR SLEEP_MS
//     starts COUNT launches at once (REPORT_DIR\report_<i>.txt, token i), waits for all and
//     prints "launch <i> <exit code as eight hex digits>" for each
//   reliability_runner sequence LAUNCHER COUNT REPORT_DIR
//     runs COUNT launches one after another (REPORT_DIR\report.txt, token i), each writing to
//     files of its own, REPORT_DIR\launch_<i>.out and .err, and prints
//     "wrong_launch <token> <exit code as eight hex digits>" for every launch whose exit code
//     was not 0x5000 + token (its two files stay; those of the right launches are removed),
//     preceded by "launch_ids <token> <process id> <thread id>" (to find the launch in a trace
//     of Wine's), and "wait_failed <token> <error>" or "exit_code_failed <token> <error>" when
//     this process could not wait for the launch or read its exit code,
//     "hung_launch <token>" for a launch that had not ended after five minutes (it is
//     terminated and counts as wrong; its files stay),
//     "start_retry <token> <error>" for every start of its own that failed and was tried again,
//     then "launches <n>", "wrong <n>", "handles_before <n>", "handles_after <n>" (this
//     process's handle count around the whole sequence) and "other_process_handle_count <n or
//     'unsupported <error>'>", what GetProcessHandleCount reports for a running launcher
//   reliability_runner environment FILE PROGRAM ARGUMENT...
//     sets the variables of FILE (UTF-8 lines NAME=VALUE; an empty value removes the variable,
//     the value {RUNNER_PID} stands for this process's id: a live process of another program),
//     then runs PROGRAM with the arguments, this process's standard handles and the changed
//     environment, and returns its exit code. Wine 8 sets TEMP and TMP of every process it
//     starts from the prefix's registry, whatever the Linux environment holds; a Windows parent
//     is the way to hand a launcher other values.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "tests/windows/support/probe_support.h"

namespace {

constexpr DWORD kMaxTogether = MAXIMUM_WAIT_OBJECTS;
constexpr DWORD kCommandCapacity = 3 * 4096;
constexpr DWORD kPathCapacity = 4096;

// Starts one launch; output and error, when given, become its standard output and error.
bool startLaunch(const wchar_t* launcher, const wchar_t* report, DWORD token, const wchar_t* sleepMs,
                 PROCESS_INFORMATION* process, HANDLE output = nullptr, HANDLE error = nullptr) {
  static wchar_t commandLine[kCommandCapacity];
  swprintf(commandLine, kCommandCapacity, L"\"%ls\" isolate \"%ls\" %lu %ls", launcher, report, token, sleepMs);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  const bool redirected = output != nullptr;
  if (redirected) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = error;
  }
  return CreateProcessW(launcher, commandLine, nullptr, nullptr, redirected /* inherit the two files */, 0, nullptr,
                        nullptr, &startup, process) != FALSE;
}

// A file for one launch's standard output or error, which the launch inherits.
HANDLE createLaunchOutput(const wchar_t* path) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS, 0,
                     nullptr);
}

int together(const wchar_t* launcher, DWORD count, const wchar_t* reportDirectory, const wchar_t* sleepMs) {
  if (count == 0 || count > kMaxTogether) return 100;
  static PROCESS_INFORMATION processes[kMaxTogether];
  static HANDLE handles[kMaxTogether];
  for (DWORD i = 0; i < count; i++) {
    wchar_t report[4096];
    swprintf(report, 4096, L"%ls\\report_%lu.txt", reportDirectory, i);
    if (!startLaunch(launcher, report, i, sleepMs, &processes[i])) {
      printf("launch %lu not started %lu\n", i, GetLastError());
      return 1;
    }
    CloseHandle(processes[i].hThread);
    handles[i] = processes[i].hProcess;
  }
  WaitForMultipleObjects(count, handles, TRUE /* all */, INFINITE);
  for (DWORD i = 0; i < count; i++) {
    DWORD code = 0;
    GetExitCodeProcess(handles[i], &code);
    printf("launch %lu %08lx\n", i, code);
    CloseHandle(handles[i]);
  }
  return 0;
}

int sequence(const wchar_t* launcher, DWORD count, const wchar_t* reportDirectory) {
  // Wine 8 now and then fails a CreateProcessW with ERROR_INTERNAL_ERROR when the new process
  // dies before it starts; a few tries keep that from ending the whole sequence.
  constexpr int kStartTries = 5;
  constexpr DWORD kLaunchWaitMs = 5 * 60 * 1000;
  wchar_t report[kPathCapacity];
  swprintf(report, kPathCapacity, L"%ls\\report.txt", reportDirectory);
  DWORD before = 0, after = 0, wrong = 0;
  GetProcessHandleCount(GetCurrentProcess(), &before);
  char other[64] = "";
  for (DWORD i = 0; i < count; i++) {
    wchar_t outputPath[kPathCapacity], errorPath[kPathCapacity];
    swprintf(outputPath, kPathCapacity, L"%ls\\launch_%lu.out", reportDirectory, i);
    swprintf(errorPath, kPathCapacity, L"%ls\\launch_%lu.err", reportDirectory, i);
    HANDLE output = createLaunchOutput(outputPath);
    HANDLE error = createLaunchOutput(errorPath);
    if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE) {
      printf("launch %lu no output files %lu\n", i, GetLastError());
      return 1;
    }
    PROCESS_INFORMATION process = {};
    bool started = false;
    for (int attempt = 0; !started && attempt < kStartTries; attempt++) {
      started = startLaunch(launcher, report, i, L"0", &process, output, error);
      if (!started) {
        DWORD failure = GetLastError();
        printf("start_retry %lu %lu\n", i, failure);
        Sleep(50);
      }
    }
    CloseHandle(output);
    CloseHandle(error);
    if (!started) {
      printf("launch %lu not started\n", i);
      return 1;
    }
    if (i == 0) {
      DWORD handles = 0;
      if (GetProcessHandleCount(process.hProcess, &handles)) {
        snprintf(other, sizeof other, "%lu", handles);
      } else {
        snprintf(other, sizeof other, "unsupported %lu", GetLastError());
      }
    }
    DWORD code = 0;
    const DWORD waited = WaitForSingleObject(process.hProcess, kLaunchWaitMs);
    const bool ended = waited != WAIT_TIMEOUT;
    if (waited == WAIT_FAILED) {
      printf("wait_failed %lu %lu\n", i, GetLastError());
    }
    if (ended && !GetExitCodeProcess(process.hProcess, &code)) {
      printf("exit_code_failed %lu %lu\n", i, GetLastError());
    }
    if (!ended) {
      wrong++;
      printf("hung_launch %lu\n", i);
      fflush(stdout);
      TerminateProcess(process.hProcess, 0xDEAD);
      WaitForSingleObject(process.hProcess, kLaunchWaitMs);
    } else if (code != 0x5000 + i) {
      wrong++;
      printf("launch_ids %lu %lu %lu\n", i, process.dwProcessId, process.dwThreadId);
      printf("wrong_launch %lu %08lx\n", i, code);
      fflush(stdout);
    } else {
      DeleteFileW(outputPath);
      DeleteFileW(errorPath);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  GetProcessHandleCount(GetCurrentProcess(), &after);
  printf("launches %lu\nwrong %lu\nhandles_before %lu\nhandles_after %lu\nother_process_handle_count %s\n", count,
         wrong, before, after, other);
  return 0;
}

int runWithEnvironment(const wchar_t* file, int argc, wchar_t** argv) {
  HANDLE input = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return 101;
  static char text[1 << 16];
  DWORD got = 0;
  ReadFile(input, text, sizeof text - 1, &got, nullptr);
  CloseHandle(input);
  text[got] = '\0';
  static wchar_t line[1 << 16];
  for (char* start = text; *start;) {
    char* end = strchr(start, '\n');
    if (end) *end = '\0';
    int length = MultiByteToWideChar(CP_UTF8, 0, start, -1, line, 1 << 16);
    wchar_t* equals = length > 0 ? wcschr(line, L'=') : nullptr;
    if (equals != nullptr) {
      *equals = L'\0';
      wchar_t ownId[16];
      swprintf(ownId, 16, L"%lu", GetCurrentProcessId());
      const wchar_t* value = wcscmp(equals + 1, L"{RUNNER_PID}") == 0 ? ownId : equals + 1;
      SetEnvironmentVariableW(line, value[0] ? value : nullptr);
    }
    if (!end) break;
    start = end + 1;
  }
  static wchar_t commandLine[kCommandCapacity];
  commandLine[0] = L'\0';
  for (int i = 0; i < argc; i++) {
    size_t length = wcslen(commandLine);
    swprintf(commandLine + length, kCommandCapacity - length, i ? L" \"%ls\"" : L"\"%ls\"", argv[i]);
  }
  StandardHandles handles = ownStandardHandles();
  PROCESS_INFORMATION process;
  if (!startProcess(argv[0], commandLine, &handles, &process)) return 102;
  return static_cast<int>(waitForExit(&process));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 6 && wcscmp(argv[1], L"together") == 0) {
    return together(argv[2], wcstoul(argv[3], nullptr, 10), argv[4], argv[5]);
  }
  if (argc == 5 && wcscmp(argv[1], L"sequence") == 0) {
    return sequence(argv[2], wcstoul(argv[3], nullptr, 10), argv[4]);
  }
  if (argc >= 4 && wcscmp(argv[1], L"environment") == 0) {
    return runWithEnvironment(argv[2], argc - 3, argv + 3);
  }
  return 100;
}
