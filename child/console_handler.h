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
//   - activeConsoleHandlers: lets endRunAfterConsoleEvent wait for the handlers under way.
#pragma once

#include <windows.h>

#include <stdint.h>

// How long a running child may take to end by itself after an event.
inline constexpr DWORD kChildGraceMilliseconds = 5000;
// The exit code given to a child that has not ended within the grace period.
inline constexpr UINT kTerminatedChildExitCode = 0;
// The exit code the system's default handling gives a process that a console event ends
// (STATUS_CONTROL_C_EXIT); endRunAfterConsoleEvent uses it should the process outlive it.
inline constexpr int kConsoleEventExitCode = static_cast<int>(0xC000013A);

// Registered by the parent run with SetConsoleCtrlHandler. For CTRL_C_EVENT, CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT and CTRL_SHUTDOWN_EVENT: marks the stop, waits at
// stopGate for the main path, stops the child (stopChildProcess), then removes the extraction
// directory if cleanupEnabled is set and returns FALSE, so the system's next handler (by
// default, the end of the process) follows. Except for Ctrl+C and Ctrl+Break when the child
// ended by itself within the grace period: then it returns TRUE at once, and the main path
// removes the directory and passes the child's exit code on. Any other code is left alone
// (FALSE).
BOOL WINAPI consoleControlHandler(DWORD event);

// Takes the published child handle, if any: waits up to graceMilliseconds for the child to
// end, terminates it with kTerminatedChildExitCode if it has not, and closes the handle.
// *endedByItself, when given, is set to true when the child ended within the wait.
// Safe to call from several threads at once: only the one that takes the handle uses it, and
// only that call returns true.
bool stopChildProcess(DWORD graceMilliseconds = kChildGraceMilliseconds, bool* endedByItself = nullptr);

// What the main path does once it sees stopWasRequested(): it writes and starts nothing more
// and waits for the handlers under way to return, after which the system's default handling
// normally ends the process. Should the process still run then, it removes the extraction
// directory itself (if cleanupEnabled is set) and exits with kConsoleEventExitCode.
[[noreturn]] void endRunAfterConsoleEvent();
