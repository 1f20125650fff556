// The launcher's own threads: started here, and never ended while the process runs.
//
// Under Wine 8 a thread that ends by itself now and then crashes in Wine's own code for a
// thread's end (a null pointer read inside the call that ends it). Wine hands the crash back to
// the ending thread as a failed call, the thread tries to end again on its already closed
// connection to the wineserver ("wine client error:<thread>: write: Bad file descriptor" on
// standard error), and after as many tries as the process has ever had threads Wine ends the
// whole process with exit code 0, whatever its other threads were doing. Seen once in about
// 15,000 parent runs that ended three writer threads each. A thread that waits in the system
// instead is ended by the process's own end, with the process's exit code.
#pragma once

#include <windows.h>

// Runs work on a new thread with stackReservation bytes of stack reserved (0: the default).
// When work returns, the thread gives up nothing more: it waits, in the system, until the
// process ends, so work must have released every lock and must leave nothing it still uses.
// The handle (not inheritable) is the caller's to close; null when no thread can be had.
HANDLE startLauncherThread(void (*work)(), SIZE_T stackReservation);
