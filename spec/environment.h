// The process environment: the one channel through which a parent run hands state to its
// child and, through the child, to the main module.
//
// Reads go to the Win32 process environment only. Writes go to the Win32 environment and, as
// "NAME=value" assignments, to this launcher's own C runtime and to every Microsoft C runtime
// already loaded in the process, so that code using any of them sees the same values.
#pragma once

#include <stdint.h>

// The variables through which parent and child agree, and which the main module receives.
inline constexpr char kParentVariable[] = "BRAXEL_ONEFILE_PARENT";        // parent's process id
inline constexpr char kStartVariable[] = "BRAXEL_ONEFILE_START";          // FILETIME count, "%lld"
inline constexpr char kTimeUsVariable[] = "BRAXEL_ONEFILE_TIME_US";       // "%06ld" microseconds
inline constexpr char kRandomVariable[] = "BRAXEL_ONEFILE_RANDOM";        // 11-character random name
inline constexpr char kDirectoryVariable[] = "BRAXEL_ONEFILE_DIRECTORY";  // the executable's directory
inline constexpr char kOriginalArgv0Variable[] = "BRAXEL_ORIGINAL_ARGV0";   // argv[0] as the user gave it

// Appends text (narrow, NUL-terminated) widened behind the current content of buffer, a
// NUL-terminated wide string in a buffer of capacity characters (terminator included).
// Aborts when a byte does not convert to exactly one wide character or the result does not fit.
void appendNarrowToWideOrAbort(wchar_t* buffer, const char* text, uint64_t capacity);

// A heap copy of the variable's value (the caller keeps it), or null when the variable is
// absent, empty, longer than 32,767 characters, or cannot be copied.
wchar_t* getEnvironmentValue(const char* name);

// Sets name to value, or removes it when value is null, in the Win32 environment and every
// loaded C runtime. Failures are ignored.
void setEnvironmentValue(const char* name, const wchar_t* value);

// Hands "name=value" to this launcher's C runtime and to every loaded runtime of the list
// (ucrtbase.dll, msvcrt.dll, msvcr80.dll ... msvcr120.dll); an empty value removes the
// variable there. Never loads a runtime.
void publishEnvironmentValueOrAbort(const char* name, const wchar_t* value);
