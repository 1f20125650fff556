// The child's command line: the launcher's own arguments, re-quoted so that the child's
// parse (CommandLineToArgvW, or the C runtime's start-up) gives back exactly the same
// argument vector.
#pragma once

#include <stdint.h>

// Appends argument to the command line held in commandLine (a buffer of capacity characters,
// terminator included; *length characters are in use). An argument that is empty or holds a
// space, tab, line feed, vertical tab or double quote is written in double quotes, with the
// backslashes before a double quote (and before the closing quote) doubled and each inner
// double quote escaped; any other argument is written unchanged. Every character is checked:
// a command line that would not fit ends the launcher abnormally, it is never truncated.
void appendArgument(wchar_t* commandLine, uint64_t capacity, uint64_t* length,
                    const wchar_t* argument);

// Replaces the content of commandLine by the count arguments of vector, each written by
// appendArgument and separated by exactly one space. A null element ends the launcher
// abnormally, as does a command line that would not fit.
void buildCommandLine(wchar_t* commandLine, uint64_t capacity, const wchar_t* const* vector,
                      int32_t count);
