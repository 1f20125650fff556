// The runner: the main module that 'braxel-pack pack --run PROGRAM' packs, so that any
// Windows program can be the application. It runs in the launcher's child, from the
// extraction directory, and starts PROGRAM there as a process of its own:
//   - with the child's own arguments, element 0 replaced by PROGRAM's full path, quoted by
//     the code that quotes the launcher's child command line (child/command_line.h);
//   - with the child's standard handles, current directory and environment (the BRAXEL_
//     variables included);
//   - in a job object that kills PROGRAM when its last handle closes, that is when this
//     process ends for whatever reason, so that PROGRAM never outlives the launcher. What
//     PROGRAM starts itself leaves the job silently: a browser or an updater it opens lives on;
//   - PROGRAM's exit code, all 32 bits, is the runner's result and so the launcher's.
// PROGRAM's path below the extraction directory is the content of the target file that
// braxel-pack packs beside the runner (runner/runner_names.h).
#include <windows.h>

#include <stdint.h>
#include <wchar.h>

#include "child/command_line.h"
#include "include/braxel/onefile.h"
#include "child/console_handler.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "platform/system_function.h"
#include "runner/runner_names.h"
#include "spec/environment.h"

namespace {

constexpr uint64_t kRunnerPathCapacity = 4096;

// Read by the console handler's thread: the program's process while it runs, else null.
HANDLE volatile g_program = nullptr;

wchar_t g_programPath[kRunnerPathCapacity];
wchar_t g_commandLine[kChildCommandLineCapacity];

// Ctrl+C and Ctrl+Break reach the program as well, since it shares our console (or has none):
// it decides what they mean, and we go on waiting for its exit code. On console close, log-off
// and shutdown the system ends us once this returns: the program gets the launcher's grace to
// end first, and is killed with the job when we end.
BOOL WINAPI runnerConsoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      HANDLE program = g_program;
      if (program != nullptr) {
        WaitForSingleObject(program, kChildGraceMilliseconds);
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The target file's content appended, after a "\", to the directory of modulePath.
void readProgramPath(const wchar_t* modulePath) {
  copyWideOrAbort(g_programPath, kRunnerPathCapacity, modulePath);
  wchar_t* lastBackslash = wcsrchr(g_programPath, L'\\');
  if (lastBackslash == nullptr) {
    abortLauncher();
  }
  lastBackslash[1] = L'\0';
  uint64_t length = boundedWideLengthOrAbort(g_programPath, kRunnerPathCapacity);
  uint64_t directoryLength = length;
  const wchar_t targetName[] = L"" BRAXEL_RUNNER_TARGET_FILE_NAME;
  appendWideOrAbort(g_programPath, kRunnerPathCapacity, &length, targetName, wcslen(targetName));

  HANDLE file = CreateFileW(g_programPath, GENERIC_READ, FILE_SHARE_READ, nullptr /* no security */,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr /* no template */);
  if (file == INVALID_HANDLE_VALUE) {
    fatalPathSystemError("Error, couldn't read ", g_programPath, GetLastError());
  }
  wchar_t name[kRunnerPathCapacity];
  DWORD bytes = 0;
  BOOL read = ReadFile(file, name, sizeof name - sizeof(wchar_t), &bytes, nullptr /* not overlapped */);
  DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) {
    fatalPathSystemError("Error, couldn't read ", g_programPath, error);
  }
  name[bytes / sizeof(wchar_t)] = L'\0';
  length = directoryLength;
  g_programPath[length] = L'\0';
  appendWideOrAbort(g_programPath, kRunnerPathCapacity, &length, name, wcslen(name));
}

// A job that kills what it holds when its last handle, ours, closes; the program's own
// children leave it without asking.
HANDLE createProgramJob() {
  HANDLE job = CreateJobObjectW(nullptr /* no security */, nullptr /* no name */);
  if (job == nullptr) {
    fatalSystemError("Error, couldn't create a job object for the program", GetLastError());
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    fatalSystemError("Error, couldn't create a job object for the program", GetLastError());
  }
  return job;
}

// The parent launcher's process, named by the variable it set for its child; null when it
// cannot be opened (the runner was started some other way), and then not watched.
HANDLE openParentLauncher() {
  wchar_t name[sizeof kParentVariable];
  for (size_t i = 0; i < sizeof kParentVariable; i++) {
    name[i] = static_cast<wchar_t>(kParentVariable[i]);  // ASCII
  }
  wchar_t value[32];
  DWORD length = GetEnvironmentVariableW(name, value, 32);
  if (length == 0 || length >= 32) {
    return nullptr;
  }
  wchar_t* end = nullptr;
  unsigned long id = wcstoul(value, &end, 10);
  if (end == value || *end != L'\0') {
    return nullptr;
  }
  return OpenProcess(SYNCHRONIZE, FALSE /* not inheritable */, static_cast<DWORD>(id));
}

}  // namespace

// Exported at ordinal 1 without a name (runner.def), as every main module's entry point. The C
// runtime's argc and argv are not used: see the command line below.
BRAXEL_ONEFILE_ENTRY_POINT(braxelRunnerEntry) {
  (void)argc;
  (void)argv;
  readProgramPath(modulePath);

  // The system's command line, not the C runtime's vector, as for the launcher's own child:
  // the runtime may have expanded wildcards, and the program's runtime expands them again.
  using SplitFunction = wchar_t**(WINAPI*)(const wchar_t*, int*);
  SplitFunction split =
      castProcAddress<SplitFunction>(findSystemFunction(L"shell32.dll", "CommandLineToArgvW"));
  int count = 0;
  wchar_t** vector = split != nullptr ? split(GetCommandLineW(), &count) : nullptr;
  if (vector == nullptr) {
    fatalSystemError("Error, couldn't read the command line", GetLastError());
  }
  if (count > 0) {
    vector[0] = g_programPath;
  }
  buildCommandLineOrAbort(g_commandLine, kChildCommandLineCapacity, vector, count);
  LocalFree(vector);

  SetConsoleCtrlHandler(runnerConsoleHandler, TRUE /* add */);
  HANDLE job = createProgramJob();

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

  // Without a console of our own (a GUI launcher), a console program would get a new console
  // window; it gets a console without a window instead, and our standard handles, or none.
  DWORD flags = CREATE_SUSPENDED;
  if (GetConsoleWindow() == nullptr) {
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  if (!CreateProcessW(g_programPath, g_commandLine, nullptr /* process security */,
                      nullptr /* thread security */, TRUE /* inherit handles: the standard handles */,
                      flags, nullptr /* inherit the environment */,
                      nullptr /* inherit the current directory */, &startup, &process)) {
    fatalPathSystemError("Error, couldn't start program ", g_programPath, GetLastError());
  }
  // In the job before its first instruction, so that nothing it starts escapes unless it asks.
  // Should the system refuse (a job of ours that allows no nesting), the program still runs:
  // the job that holds us then holds it too.
  AssignProcessToJobObject(job, process.hProcess);
  g_program = process.hProcess;
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  // Should the parent launcher end before the program (killed, crashed), nobody is left to
  // wait for us: we end at once, and the job takes the program with us.
  HANDLE parent = openParentLauncher();
  HANDLE waited[2] = {process.hProcess, parent};
  DWORD which = WaitForMultipleObjects(parent != nullptr ? 2 : 1, waited, FALSE /* any */, INFINITE);
  if (which == WAIT_OBJECT_0 + 1) {
    TerminateJobObject(job, kTerminatedChildExitCode);
    ExitProcess(kTerminatedChildExitCode);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code)) {
    fatalSystemError("Error, couldn't read the program's exit code", GetLastError());
  }
  // The job stays open until we end: closing it would kill what the program left behind that
  // had not broken away yet.
  (void)job;
  return static_cast<int32_t>(code);
}
