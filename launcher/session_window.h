// Log-off and shutdown for the parent run. A launcher started without a console (from Explorer,
// a shortcut) gets no console control event when the session ends, and a process that has
// loaded user32.dll gets none for log-off or shutdown even with a console. What the system
// sends every process with a top-level window is WM_QUERYENDSESSION and WM_ENDSESSION, so the
// parent keeps a hidden one on a thread of its own.
#pragma once

#include <windows.h>

// How long the child may take to end by itself once the session is ending. Windows gives a
// process about five seconds after WM_ENDSESSION before it ends it regardless (and the child,
// a process of the same session, is being ended by the system too); one second for the child
// leaves the rest for the removal.
inline constexpr DWORD kSessionEndChildGraceMilliseconds = 1000;

// How long the window's thread waits before it loads user32.dll. Loading it while the child
// starts slows that start (under Wine by some 70 ms: both processes ask the same server), and
// a child that ends within this time never needs the window at all. The price: a session that
// ends in the child's first quarter of a second goes unheard, as during extraction, and the
// next start's sweep removes what the run left.
inline constexpr DWORD kSessionWindowDelayMilliseconds = 250;

// Starts the window's thread, which after kSessionWindowDelayMilliseconds loads user32.dll (at
// run time: the launcher imports only KERNEL32 and msvcrt), creates a hidden top-level window
// and serves its messages for the rest of the process. On WM_QUERYENDSESSION the window agrees
// and names a reason while the session ends (ShutdownBlockReasonCreate); on WM_ENDSESSION with
// TRUE it marks the stop as a console event does, passes the gate, gives the child
// kSessionEndChildGraceMilliseconds, terminates it, removes the extraction directory and ends
// the process with kConsoleEventExitCode, as a console event does. A failure at any step
// leaves the run as it was, without the window. A normal end ends the
// thread with the process, after endSessionWindowStart.
void startSessionWindow();

// Called by the main path once the child has ended: a window not made yet is never made, and
// one being made is finished first (the only wait, one load of user32 at most), so the process
// never ends while that thread is loading a DLL.
void endSessionWindowStart();
