// Ending the launcher on a condition it cannot handle. None of these functions returns.
//
// A reported failure writes one line and exits with code 2 through the C runtime's exit, which
// flushes the streams. An abnormal termination (a violated buffer bound, an internal
// inconsistency) ends the process with code 3 and skips the runtime's exit processing.
//
// How a launcher function says that it may end the process instead of returning: its name
// ends in "OrAbort" (copyWideOrAbort, createDecompressionStateOrAbort), whichever of the two
// ways below it ends, or with a console event's code (settleConsoleEventsOrAbort). A function of attached/, launcher/, child/, spec/ or platform/ that itself
// calls one of the functions below and returns otherwise carries it; a function that only
// passes on such a callee's end may carry it too where that end is its contract
// (appendWideOrAbort). A function that always ends is [[noreturn]] and named for how it ends,
// without the suffix (these below, endWithFileWriterFailure, endRunAfterConsoleEvent). The
// run sequence itself (runLauncher), whose every end is the process's, needs no suffix.
#pragma once

#include <stdint.h>

// Writes message and a line end to standard output, then exits with code 2.
[[noreturn]] void fatalError(const char* message);

// The one message for every fault in the attached data: fatalError with
// "Error, couldn't find attached data header.".
[[noreturn]] void fatalHeaderError();

// The one message for a compressed stream that does not decode to the files and to its
// frame's end: fatalError with "Error, couldn't decode attached data.".
[[noreturn]] void fatalDecodeError();

// Writes "Error, couldn't runtime expand spec '<spec>'." and a line feed to standard error,
// then ends abnormally. spec is the template as written, not the partial result.
[[noreturn]] void fatalSpecError(const wchar_t* spec);

// Writes "<message> ([Error <code>] <system text>)" and a line feed to standard error, or
// "<message> ([Error <code>] <unknown>)" when the system has no text for code, then exits
// with code 2. Callers read GetLastError() in the same expression that calls this.
[[noreturn]] void fatalSystemError(const char* message, uint32_t code);

// Writes "<before>'<path>'<after>" and a line feed to standard error, then exits with code 2.
[[noreturn]] void fatalPathError(const char* before, const wchar_t* path, const char* after);

// Writes "<before>'<path>' ([Error <code>] <system text>)" and a line feed to standard error,
// with the system text as fatalSystemError gives it, then exits with code 2.
[[noreturn]] void fatalPathSystemError(const char* before, const wchar_t* path, uint32_t code);

// Abnormal termination: exit code 3, no message, no exit processing.
//
// We do not call the runtime's abort() itself: msvcrt.dll's abort shows a modal "abnormal
// program termination" box in a GUI-subsystem process, which would hang an unattended launch.
// raise(SIGABRT) with the default handler ends the process the same way abort does after its
// message (code 3, no flushing), and _exit covers a handler installed by someone else.
[[noreturn]] void abortLauncher();
