// Console control events in the parent run: an interrupt, break, console close, log-off or
// shutdown gives a running child time to end, terminates it otherwise, and removes the
// extraction directory before the system's next handler ends the launcher.
//
// The handler runs on a thread of the system's making, one per event, while the main path goes
// on. What the two share, and how:
//   - childProcess: whoever takes it with InterlockedExchangePointer(&childProcess, nullptr)
//     owns the handle and closes it; the main path waits on a private duplicate of it.
//   - stopRequested: set by the handler before it does anything else; the main path checks it
//     with stopWasRequested() between files and before it starts the child, and then ends the
//     run with endRunAfterConsoleEvent() instead of going on.
//   - stopGate: held from each look at stopRequested until what was seen has been acted on
//     (shared by each extraction writer thread around a file it writes; exclusively by the
//     main path around the extraction directory's creation and the child's start); the
//     handler passes through it after marking the stop, so that no child starts unseen and
//     no file is open when it removes the directory.
//   - activeConsoleHandlers: lets the main path wait for the handlers under way.
//   - eventEndsRun: set by a handler whose event ends the run with kConsoleEventExitCode, so
//     that the main path, whose wait for the child returns once the handler has terminated it,
//     ends with that code rather than the child's.
#pragma once

#include <windows.h>

#include <stdint.h>

// How long a running child may take to end by itself after an event.
inline constexpr DWORD kChildGraceMilliseconds = 5000;
// The exit code given to a child that has not ended within the grace period.
inline constexpr UINT kTerminatedChildExitCode = 0;
// The exit code the system's default handling gives a process that a console event ends
// (STATUS_CONTROL_C_EXIT), and the launcher's own whenever it ends the run for an event.
inline constexpr int kConsoleEventExitCode = static_cast<int>(0xC000013A);

// Registered by the parent run with SetConsoleCtrlHandler. For CTRL_C_EVENT, CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT: marks the stop, waits at
// stopGate for the main path, stops the child (stopChildProcess), then removes the extraction
// directory if cleanupEnabled is set, sets eventEndsRun and returns FALSE, so the system's
// next handler (finalConsoleControlHandler: the end of the process) follows. Except for Ctrl+C and Ctrl+Break
// when the child ended by itself within the grace period: then it returns TRUE at once, and
// the main path removes the directory and passes the child's exit code on. Any other code is
// left alone (FALSE).
BOOL WINAPI consoleControlHandler(DWORD event);

// Registered by the parent run before consoleControlHandler, so that the system calls it once
// that handler has returned FALSE, in place of the system's own default handling (which under
// Wine 8 ends the process with exit code 0, where Windows gives 0xC000013A). For the events
// consoleControlHandler acts on it ends the run as endRunAfterConsoleEvent does, with
// kConsoleEventExitCode; any other code is left alone (FALSE).
BOOL WINAPI finalConsoleControlHandler(DWORD event);

// Takes the published child handle, if any: waits up to graceMilliseconds for the child to
// end, terminates it with kTerminatedChildExitCode if it has not, and closes the handle.
// *endedByItself, when given, is set to true when the child ended within the wait, or when
// there was no handle to take because the child had ended already (childEnded).
// Safe to call from several threads at once: only the one that takes the handle uses it, and
// only that call returns true.
bool stopChildProcess(DWORD graceMilliseconds = kChildGraceMilliseconds, bool* endedByItself = nullptr);

// The handler's work for an event, shared with the session window: counted in
// activeConsoleHandlers while it runs, it marks the stop, waits at stopGate for the main path,
// gives a running child graceMilliseconds and terminates it then. Returns whether the child
// ended by itself within the wait (false when there was none). The caller then either
// finishes the event with finishEventThatEndsRun or, having answered it, lowers
// activeConsoleHandlers itself.
bool beginStopForEvent(DWORD graceMilliseconds);

// The end of an event that ends the run: sets eventEndsRun, removes the extraction directory
// if cleanupEnabled is set, and lowers activeConsoleHandlers.
void finishEventThatEndsRun();

// What the main path does once the child has ended. When no stop was requested it returns at
// once. Otherwise it waits for the handlers under way; when one of them ends the run
// (eventEndsRun), it ends it as endRunAfterConsoleEvent does, with kConsoleEventExitCode,
// whatever the child's code. It returns only when every event was a Ctrl+C or Ctrl+Break that
// the child answered by ending within the grace period: the child's code is then passed on.
void settleConsoleEventsOrAbort();

// What the main path does once it sees stopWasRequested(): it writes and starts nothing more
// and waits for the handlers under way to return, after which the system's default handling
// normally ends the process. Should the process still run then, it removes the extraction
// directory itself (if cleanupEnabled is set) and exits with kConsoleEventExitCode.
[[noreturn]] void endRunAfterConsoleEvent();
