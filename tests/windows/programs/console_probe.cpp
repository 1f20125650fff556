// Plays the parent run around the console control handler, with a real child process, and
// prints what became of everything.
//   console_probe MODE EVENT CLEANUP DIRECTORY CHILD [theirs]
//     MODE       handler1 | handler2: one or two threads call consoleControlHandler(EVENT) at
//                once; stoprace: two threads call stopChildProcess at once; settle: one thread
//                calls the handler while this one waits for the child as the launch does and
//                then calls settleConsoleEventsOrAbort: when that returns, the probe prints
//                "passed on <child's code>" and ends with that code; late: as settle, but the
//                handler is called only once the child has ended and its handle is taken
//                back, as when the event reaches the child first
//     CLEANUP    the value of cleanupEnabled while the handler runs (0 or 1)
//     DIRECTORY  the extraction directory, made by this run (extractionDirectoryCreated), or
//                with "theirs" one that was found in the way and is not this run's
//     CHILD      none | ends (ends by itself, code 7, half a second after it is ready) |
//                ignores (sleeps a minute, code 9, ignores Ctrl+C)
// The child handle is published as the launch does it: the original in childProcess, a private
// duplicate kept for the wait. Afterwards the probe takes the published handle back as the
// launch does; a child still running then is terminated with code 99, so its code tells who
// ended it.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "child/console_handler.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "tests/windows/support/probe_support.h"

namespace {

DWORD g_event = 0;
HANDLE g_start = nullptr;
bool g_stopRace = false;
LONG g_takers = 0;

DWORD WINAPI callHandler(void* result) {
  WaitForSingleObject(g_start, INFINITE);
  if (g_stopRace) {
    if (stopChildProcess()) {
      InterlockedIncrement(&g_takers);
    }
  } else {
    *static_cast<BOOL*>(result) = consoleControlHandler(g_event);
  }
  return 0;
}

// Starts console_child.exe (beside this program) and returns once it has written "ready".
HANDLE startChild(const wchar_t* arguments) {
  wchar_t application[MAX_PATH * 4];
  DWORD length = GetModuleFileNameW(nullptr, application, MAX_PATH * 4);
  if (length == 0 || length >= MAX_PATH * 4) exit(101);
  wchar_t* slash = wcsrchr(application, L'\\');
  wcscpy(slash + 1, L"console_child.exe");
  wchar_t commandLine[MAX_PATH * 8];
  swprintf(commandLine, MAX_PATH * 8, L"\"%ls\" %ls", application, arguments);

  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) exit(102);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  StandardHandles handles = ownStandardHandles();
  handles.output = writeEnd;
  PROCESS_INFORMATION process;
  if (!startProcess(application, commandLine, &handles, &process)) exit(103);
  CloseHandle(writeEnd);
  CloseHandle(process.hThread);
  char line[16] = {};
  DWORD got = 0, total = 0;
  while (total < 5 && ReadFile(readEnd, line + total, 5 - total, &got, nullptr) && got > 0) {
    total += got;
  }
  CloseHandle(readEnd);
  if (strncmp(line, "ready", 5) != 0) exit(104);
  return process.hProcess;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6 && argc != 7) {
    return 100;
  }
  g_launchState.extractionDirectoryCreated = argc == 7 && wcscmp(argv[6], L"theirs") == 0 ? 0 : 1;
  const wchar_t* mode = argv[1];
  g_event = wcstoul(argv[2], nullptr, 10);
  g_launchState.cleanupEnabled = static_cast<uint8_t>(wcstoul(argv[3], nullptr, 10));
  copyWideOrAbort(g_launchState.extractionDirectory, kPathCapacity, argv[4]);
  const wchar_t* child = argv[5];
  g_stopRace = wcscmp(mode, L"stoprace") == 0;
  int threads = wcscmp(mode, L"handler1") == 0 ? 1 : 2;

  HANDLE waitHandle = nullptr;
  if (wcscmp(child, L"none") != 0) {
    HANDLE process = startChild(wcscmp(child, L"ends") == 0 ? L"500 7" : L"60000 9 ignore");
    HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, process, self, &waitHandle, 0, FALSE, DUPLICATE_SAME_ACCESS)) exit(105);
    InterlockedExchangePointer(&g_launchState.childProcess, process);
  }

  g_start = CreateEventW(nullptr, TRUE /* manual reset: releases every thread */, FALSE, nullptr);
  if (wcscmp(mode, L"settle") == 0 || wcscmp(mode, L"late") == 0) {
    if (waitHandle == nullptr) exit(106);
    BOOL result = TRUE;
    HANDLE handler = CreateThread(nullptr, 0, callHandler, &result, 0, nullptr);
    bool late = wcscmp(mode, L"late") == 0;
    if (!late) SetEvent(g_start);
    WaitForSingleObject(waitHandle, INFINITE);
    InterlockedExchange(&g_launchState.childEnded, 1);
    DWORD code = 0;
    GetExitCodeProcess(waitHandle, &code);
    CloseHandle(waitHandle);
    HANDLE published = InterlockedExchangePointer(&g_launchState.childProcess, nullptr);
    if (published != nullptr) CloseHandle(published);
    if (late) {
      SetEvent(g_start);
      WaitForSingleObject(handler, INFINITE);
    }
    settleConsoleEventsOrAbort();
    printf("passed on %lu\n", code);
    return static_cast<int>(code);
  }
  BOOL results[2] = {TRUE, TRUE};
  HANDLE workers[2];
  for (int i = 0; i < threads; i++) {
    workers[i] = CreateThread(nullptr, 0, callHandler, &results[i], 0, nullptr);
  }
  SetEvent(g_start);
  WaitForMultipleObjects(threads, workers, TRUE, INFINITE);

  if (g_stopRace) {
    printf("takers %ld\n", g_takers);
  } else {
    printf("handler");
    for (int i = 0; i < threads; i++) printf(results[i] ? " TRUE" : " FALSE");
    printf("\n");
  }
  printf("stop requested %d\n", stopWasRequested() ? 1 : 0);

  // The main path's side: take the published handle back; whoever took it first closes it.
  HANDLE published = InterlockedExchangePointer(&g_launchState.childProcess, nullptr);
  printf("main took handle %s\n", published != nullptr ? "yes" : "no");
  if (published != nullptr) {
    TerminateProcess(published, 99);
    CloseHandle(published);
  }
  if (waitHandle != nullptr) {
    WaitForSingleObject(waitHandle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(waitHandle, &code);
    printf("child exit %lu\n", code);
    CloseHandle(waitHandle);
  }
  printf("directory %s\n",
         GetFileAttributesW(g_launchState.extractionDirectory) == INVALID_FILE_ATTRIBUTES ? "absent" : "present");
  return 0;
}
