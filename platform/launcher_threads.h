// The launcher's own threads: started here, never ended while the process runs, and given new
// work once their work is done.
//
// Under Wine 8 a thread that ends by itself now and then crashes in Wine's own code for a
// thread's end (a null pointer read inside the call that ends it). Wine hands the crash back to
// the ending thread as a failed call, the thread tries to end again on its already closed
// connection to the wineserver ("wine client error:<thread>: write: Bad file descriptor" on
// standard error), and after as many tries as the process has ever had threads Wine ends the
// whole process with exit code 0, whatever its other threads were doing. Seen once in about
// 15,000 parent runs that ended three writer threads each. A thread that waits in the system
// instead is ended by the process's own end, with the process's exit code.
//
// A thread whose work is done waits, in the system, for the next work. Starting a thread costs
// the starting thread about 1 ms under Wine, and while the new thread sets itself up the
// process's other calls to the system wait for a few milliseconds more; the session window's
// thread, started right before the child, takes a writer that is done instead.
#pragma once

#include <windows.h>

// Runs work on a launcher thread whose earlier work is done, or on a new one (with the
// executable's default stack reservation). When work returns, the thread ends nothing: it
// waits for more work until the process ends, so work must have released every lock and must
// leave nothing it still uses. False when no thread can be had; work then does not run.
[[nodiscard]] bool startLauncherThread(void (*work)());
