// Handing over from the parent run to its child: the child's two environment values, then the
// launcher's own executable started a second time with the launcher's own arguments.
#pragma once

#include <windows.h>

#include <stdint.h>

// Sets BRAXEL_ONEFILE_DIRECTORY to this executable's directory (its directory part in short
// form, no trailing backslash) and BRAXEL_ORIGINAL_ARGV0 to argv0 unchanged, so that the child
// inherits both. Ends the launcher abnormally when the executable's path cannot be read whole.
void publishChildEnvironment(const wchar_t* argv0);

// Starts of the child at most, and the pause before each new one. Only a start that failed
// with ERROR_INTERNAL_ERROR is made again; any other failure ends the run at once.
inline constexpr uint32_t kChildStartAttempts = 5;
inline constexpr uint32_t kChildStartPauseMilliseconds = 100;

// Loads the DLL with CommandLineToArgvW (shcore, else SHELL32) and keeps the function for
// buildChildCommandLineOrAbort. Reports nothing: a DLL that cannot be had is
// buildChildCommandLineOrAbort's failure to report. A parent calls it while the writers finish
// the last files, so that the load (some 6 ms under Wine, with the DLLs shcore imports there)
// is not on the way to the child's start.
void loadCommandLineSplitter();

// Fills g_launchState.childCommandLine: the launcher's own command line, split as the system
// splits it (CommandLineToArgvW), re-quoted, and element 0 replaced by the executable's full
// path. Ends the launcher abnormally when it would exceed the 32,766 characters that the system
// can pass on, and with "Error, couldn't launch child" (after removing the extraction
// directory once cleanupEnabled is set) when the command line cannot be split.
void buildChildCommandLineOrAbort();

// Starts this executable again as the child, with the command line that
// buildChildCommandLineOrAbort made, and waits for it. Returns the child's exit code with all
// 32 bits, or 1 when it cannot be read; g_launchState.childProcess is null again on return. A
// start that fails with ERROR_INTERNAL_ERROR is made again, at most kChildStartAttempts times
// in all. When the child cannot be created, removes the extraction directory (once
// cleanupEnabled is set) and ends the launcher with "Error, couldn't launch child" and exit
// code 2.
//
// The child is born in a job that ends it when this process ends (see child_job.h), created
// suspended and published in g_launchState.childProcess before it runs. A stop that the
// console handler marked before or during all this ends the run (endRunAfterConsoleEvent)
// without the child having run.
uint32_t launchChildAndWaitOrAbort();

// How startInJobAndWaitOrAbort ends a run whose process cannot be created: with a message
// naming what failed to start, after removing the extraction directory. Never returns.
using StartFailure = void (*)(const wchar_t* executable, DWORD error);

// What launchChildAndWaitOrAbort does, for any executable: starts it with commandLine (which it
// may change, as CreateProcessW may) and creationFlags besides the suspended start, born in the
// job and under the stop gate as the child is, publishes it in g_launchState.childProcess, waits
// for it and returns its exit code with all 32 bits (1 when it cannot be read). failStart ends
// the run when the process cannot be created. The console handler, the grace and the removal
// then treat it as they treat the child.
uint32_t startInJobAndWaitOrAbort(const wchar_t* executable, wchar_t* commandLine, DWORD creationFlags,
                                  StartFailure failStart);

// The executable launchChildAndWaitOrAbort starts: null, for this executable, in every launcher. A
// test program points it at one that cannot be started.
extern const wchar_t* g_childExecutable;

// Called by launchChildAndWaitOrAbort right after its last look for a stop, before it creates the
// child. Null in every launcher; tests set it to deliver a console event at that moment.
extern void (*g_afterLastStopCheck)();

// The call that creates the child: CreateProcessW in every launcher. Tests replace it to make
// starts fail with an error of their choosing.
using ChildProcessCreator = BOOL(WINAPI*)(LPCWSTR application, LPWSTR commandLine,
                                          LPSECURITY_ATTRIBUTES processSecurity,
                                          LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles,
                                          DWORD creationFlags, LPVOID environment,
                                          LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                                          LPPROCESS_INFORMATION process);
extern ChildProcessCreator g_childProcessCreator;
