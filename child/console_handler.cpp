#include "child/console_handler.h"

#include <stdlib.h>

#include "child/directory_removal.h"
#include "launcher/launch_state.h"

namespace {

// How often the main path looks whether the handlers have returned.
constexpr DWORD kHandlerPollMilliseconds = 10;

bool isStoppingEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return true;
    default:
      return false;  // 3 and 4 are no events; nothing above 6 is defined
  }
}

void waitForConsoleHandlers() {
  while (InterlockedCompareExchange(&g_launchState.activeConsoleHandlers, 0, 0) != 0) {
    Sleep(kHandlerPollMilliseconds);
  }
}

}  // namespace

BOOL WINAPI consoleControlHandler(DWORD event) {
  if (!isStoppingEvent(event)) {
    return FALSE;
  }
  bool endedByItself = beginStopForEvent(kChildGraceMilliseconds);
  // Ctrl+C and Ctrl+Break reach the child too, which may handle them and end with an exit code
  // of its own choosing. When it ended by itself within the grace period, the event is handled
  // here: the main path, whose wait for the child has returned, removes the directory and
  // passes that code on, instead of the system ending this process with a code of its own.
  if (endedByItself && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
    InterlockedDecrement(&g_launchState.activeConsoleHandlers);
    return TRUE;
  }
  finishEventThatEndsRun();
  // Never handled here: the system's next handler, finalConsoleControlHandler, ends the process.
  return FALSE;
}

BOOL WINAPI finalConsoleControlHandler(DWORD event) {
  if (!isStoppingEvent(event)) {
    return FALSE;
  }
  endRunAfterConsoleEvent();
}

bool beginStopForEvent(DWORD graceMilliseconds) {
  LaunchState& state = g_launchState;
  // Counted before the stop is marked: whoever sees the mark also sees this handler under way.
  InterlockedIncrement(&state.activeConsoleHandlers);
  // Marked before the child handle is taken: a main path that publishes the handle and only
  // then checks the mark cannot miss both, so a child started at this very moment is stopped
  // by one side or the other.
  InterlockedExchange(&state.stopRequested, 1);
  // Through the gate: once the main path is out of it, it has either published the child or
  // will start none, and holds no file open; it looks at the mark the next time it enters.
  AcquireSRWLockExclusive(&state.stopGate);
  ReleaseSRWLockExclusive(&state.stopGate);
  bool endedByItself = false;
  stopChildProcess(graceMilliseconds, &endedByItself);
  return endedByItself;
}

void finishEventThatEndsRun() {
  LaunchState& state = g_launchState;
  // Before the count falls: a main path that waits for it to reach 0 then sees the mark.
  InterlockedExchange(&state.eventEndsRun, 1);
  if (state.cleanupEnabled) {
    removeExtractionDirectory();
  }
  InterlockedDecrement(&state.activeConsoleHandlers);
}

bool stopChildProcess(DWORD graceMilliseconds, bool* endedByItself) {
  // Taking the handle leaves null behind, so a second event or the main path finds nothing to
  // close; the main path's wait runs on a duplicate of its own and is not disturbed.
  HANDLE child = InterlockedExchangePointer(&g_launchState.childProcess, nullptr);
  if (child == nullptr) {
    // The event may reach the child first and end it, and the main path takes the handle back
    // as soon as its wait returns: the child ended by itself all the same.
    if (endedByItself != nullptr && InterlockedCompareExchange(&g_launchState.childEnded, 0, 0) != 0) {
      *endedByItself = true;
    }
    return false;
  }
  if (WaitForSingleObject(child, graceMilliseconds) != WAIT_OBJECT_0) {
    // Timed out or the wait failed: the child must not outlive the launcher. A failure here
    // changes nothing we could act on.
    TerminateProcess(child, kTerminatedChildExitCode);
  } else if (endedByItself != nullptr) {
    *endedByItself = true;
  }
  CloseHandle(child);
  return true;
}


void settleConsoleEventsOrAbort() {
  if (!stopWasRequested()) {
    return;
  }
  // The child ended, by itself or terminated by a handler that is still removing the
  // directory; its code says nothing about which. The handlers say it once they are done.
  waitForConsoleHandlers();
  if (InterlockedCompareExchange(&g_launchState.eventEndsRun, 0, 0) != 0) {
    endRunAfterConsoleEvent();
  }
}

void endRunAfterConsoleEvent() {
  LaunchState& state = g_launchState;
  // Exiting now would end the handler's thread too, in the middle of its grace period or its
  // removal. The system's default handling ends the process right after our handler returns,
  // so normally the process ends during this wait.
  waitForConsoleHandlers();
  if (state.cleanupEnabled) {
    removeExtractionDirectory();
  }
  exit(kConsoleEventExitCode);
}
