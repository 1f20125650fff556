#include "child/child_launch.h"

#include <windows.h>

#include <wchar.h>

#include "child/child_job.h"
#include "child/command_line.h"
#include "child/console_handler.h"
#include "child/directory_removal.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "platform/path_canonicalization.h"
#include "platform/system_function.h"
#include "spec/environment.h"

namespace {

const char kLaunchFailedMessage[] = "Error, couldn't launch child";

using SplitFunction = wchar_t**(WINAPI*)(const wchar_t*, int*);
SplitFunction g_commandLineSplitter = nullptr;  // CommandLineToArgvW once a DLL with it is loaded

// Ends a parent run that cannot start its child. Nothing would ever use the extracted files,
// so they go first, as after a child that ran.
[[noreturn]] void failChildLaunch(DWORD error) {
  if (g_launchState.cleanupEnabled) {
    removeExtractionDirectory();
  }
  fatalSystemError(kLaunchFailedMessage, error);
}

[[noreturn]] void failChildStart(const wchar_t* executable, DWORD error) {
  (void)executable;
  failChildLaunch(error);
}

// Creates the process, suspended; returns ERROR_SUCCESS or the last start's error. Wine 8 now
// and then fails CreateProcessW with ERROR_INTERNAL_ERROR: the new process ended before it had
// finished starting (before the launcher's own code ran in it), and a new start succeeds. Any
// other error is final.
// Why, on Debian's Wine 8.0 (packaged without wine64-preloader): nothing reserves the low
// address space before the C library starts, and Linux places the heap of the fixed-address
// wine64 loader anywhere in the 1 GiB above it. When the heap's first 132 KiB cover 0x7ffe0000,
// where Wine maps the shared user data, the new process logs "failed to map the shared user
// data: c0000018" (an err: line, silent under WINEDEBUG=-all) and exits with 1, about 1 ms after
// its exec (here 3 of 7,700 starts of a Wine program from a shell). A new start gets a new heap.
DWORD createChildProcess(const wchar_t* executable, wchar_t* commandLine, DWORD flags, STARTUPINFOW* startup,
                         PROCESS_INFORMATION* process) {
  DWORD error = ERROR_SUCCESS;
  for (uint32_t attempt = 1; attempt <= kChildStartAttempts; attempt++) {
    if (g_childProcessCreator(executable, commandLine,
                              nullptr /* process security */, nullptr /* thread security */,
                              TRUE /* inherit handles: the standard handles in startup */,
                              NORMAL_PRIORITY_CLASS /* same process group */ | flags |
                                  CREATE_SUSPENDED /* runs only once it is published */,
                              nullptr /* inherit the environment as it now stands */,
                              nullptr /* inherit the current directory */, startup, process)) {
      return ERROR_SUCCESS;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kChildStartAttempts) {
      break;
    }
    Sleep(kChildStartPauseMilliseconds);
  }
  return error;
}

// The executable the child runs: this one, unless a test named another.
const wchar_t* childExecutablePath() {
  return g_childExecutable != nullptr ? g_childExecutable : executablePathOrAbort();
}

}  // namespace

const wchar_t* g_childExecutable = nullptr;
void (*g_afterLastStopCheck)() = nullptr;
ChildProcessCreator g_childProcessCreator = CreateProcessW;

void publishChildEnvironment(const wchar_t* argv0) {
  LaunchState& state = g_launchState;
  copyWideOrAbort(state.executableDirectory, kOwnPathCapacity, executablePathOrAbort());
  shortenDirectoryPartOrAbort(state.executableDirectory, kOwnPathCapacity);
  wchar_t* lastBackslash = wcsrchr(state.executableDirectory, L'\\');
  if (lastBackslash != nullptr) {
    *lastBackslash = L'\0';
  }

  setEnvironmentValue(kDirectoryVariable, state.executableDirectory);
  setEnvironmentValue(kOriginalArgv0Variable, argv0);
}

void loadCommandLineSplitter() {
  // CommandLineToArgvW lives in shcore.dll since Windows 8.1, as in Wine, where SHELL32's export
  // only forwards to it. shcore needs neither user32 nor COM, which SHELL32 loads with it (some
  // 40 ms in Wine 8, before the child could start); Windows Vista to 8 have SHELL32 alone.
  if (g_commandLineSplitter != nullptr) {
    return;
  }
  g_commandLineSplitter = castProcAddress<SplitFunction>(findSystemFunction(L"shcore.dll", "CommandLineToArgvW"));
  if (g_commandLineSplitter == nullptr) {
    g_commandLineSplitter =
        castProcAddress<SplitFunction>(findSystemFunction(L"shell32.dll", "CommandLineToArgvW"));
  }
}

void buildChildCommandLineOrAbort() {
  LaunchState& state = g_launchState;
  const wchar_t* childExecutable = childExecutablePath();

  // The system's command line, not the C runtime's vector: the runtime may have expanded
  // wildcards, and the child's runtime expands them again from the same text.
  loadCommandLineSplitter();
  SplitFunction split = g_commandLineSplitter;
  if (split == nullptr) {
    failChildLaunch(GetLastError());
  }
  int count = 0;
  wchar_t** vector = split(GetCommandLineW(), &count);
  if (vector == nullptr) {
    failChildLaunch(GetLastError());
  }
  if (count > 0) {
    // The vector is only read from here on.
    vector[0] = const_cast<wchar_t*>(childExecutable);
  }
  buildCommandLineOrAbort(state.childCommandLine, kChildCommandLineCapacity, vector, count);
  LocalFree(vector);
}

uint32_t launchChildAndWaitOrAbort() {
  return startInJobAndWaitOrAbort(childExecutablePath(), g_launchState.childCommandLine, 0 /* same console */,
                                  failChildStart);
}

uint32_t startInJobAndWaitOrAbort(const wchar_t* executable, wchar_t* commandLine, DWORD creationFlags,
                                  StartFailure failStart) {
  LaunchState& state = g_launchState;

  // The child writes to the parent's own streams, whatever they are (also none at all).
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.cb = sizeof startup;

  // Under the gate from the last look for a stop to the child's first instruction: a handler
  // that marks the stop meanwhile waits at the gate, and we see its mark before the child
  // runs (see console_handler.h).
  AcquireSRWLockExclusive(&state.stopGate);
  if (stopWasRequested()) {
    ReleaseSRWLockExclusive(&state.stopGate);
    endRunAfterConsoleEvent();
  }
  if (g_afterLastStopCheck != nullptr) {
    g_afterLastStopCheck();
  }
  enterChildJob();
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  DWORD startError = createChildProcess(executable, commandLine, creationFlags, &startup, &process);
  if (startError != ERROR_SUCCESS) {
    failStart(executable, startError);
    abortLauncher();  // failStart never returns
  }
  releaseGrandchildrenFromJob();

  // The console handler may close the published handle while we wait; we wait on a duplicate
  // of our own. Should duplication fail, the handle stays private: the handler then cannot stop
  // the child, but the child shares our console and receives the same event itself, and the
  // job ends it with us.
  HANDLE waitHandle = nullptr;
  HANDLE self = GetCurrentProcess();
  if (DuplicateHandle(self, process.hProcess, self, &waitHandle, 0, FALSE /* not inheritable */,
                      DUPLICATE_SAME_ACCESS)) {
    InterlockedExchangePointer(&state.childProcess, process.hProcess);
  } else {
    waitHandle = process.hProcess;
  }
  // A stop marked since the last look: the child has not run a single instruction. It never
  // will; the handler, past the gate, finds no child and removes the directory.
  if (stopWasRequested()) {
    TerminateProcess(waitHandle, kTerminatedChildExitCode);
    HANDLE published = InterlockedExchangePointer(&state.childProcess, nullptr);
    if (published != nullptr) {
      CloseHandle(published);
    }
    CloseHandle(process.hThread);
    ReleaseSRWLockExclusive(&state.stopGate);
    WaitForSingleObject(waitHandle, INFINITE);
    CloseHandle(waitHandle);
    endRunAfterConsoleEvent();
  }
  if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
    DWORD error = GetLastError();
    TerminateProcess(waitHandle, kTerminatedChildExitCode);
    fatalSystemError(kLaunchFailedMessage, error);
  }
  CloseHandle(process.hThread);
  ReleaseSRWLockExclusive(&state.stopGate);

  WaitForSingleObject(waitHandle, INFINITE);
  InterlockedExchange(&state.childEnded, 1);
  DWORD code = 0;
  uint32_t exitCode = GetExitCodeProcess(waitHandle, &code) ? code : 1;
  CloseHandle(waitHandle);

  HANDLE published = InterlockedExchangePointer(&state.childProcess, nullptr);
  if (published != nullptr) {
    CloseHandle(published);
  }
  return exitCode;
}
