// The child's command line: the launcher's own arguments, re-quoted so that the child's
// parse (CommandLineToArgvW, or the C runtime's start-up) gives back exactly the same
// argument vector. The runner and braxel-pack.exe quote the programs they start with it too.
#pragma once

#include <stdint.h>

// The most a child's command line may take, terminator included. The system keeps a command
// line's length as a 16-bit byte count, so it carries at most 32,766 characters: CreateProcessW
// refuses a longer one, and Wine 8 silently drops its last character. A command line that
// needs more ends the launcher abnormally before any child is created.
inline constexpr uint64_t kChildCommandLineCapacity = 32767;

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
void buildCommandLineOrAbort(wchar_t* commandLine, uint64_t capacity, const wchar_t* const* vector,
                      int32_t count);

// The number of characters appendArgument writes for argument, so that a caller can see
// beforehand whether it fits.
uint64_t quotedArgumentLength(const wchar_t* argument);

// The part of commandLine after its element 0, unchanged, as both the system's splitter
// (CommandLineToArgvW) and msvcrt's start-up delimit element 0: one that opens with a double
// quote ends at the next double quote (inclusive), any other at the first space or tab. The
// terminator when the command line is element 0 alone.
const wchar_t* commandLineTail(const wchar_t* commandLine);
