// Checked writing into fixed wide buffers. Every capacity counts characters and includes the
// terminator, so a buffer of capacity N holds at most N - 1 characters. Nothing is ever
// truncated: a write that does not fit ends the launcher abnormally (abortLauncher).
#pragma once

#include <stdint.h>

// Appends c behind the first *length characters of buffer and writes the terminator after it.
// Needs room for the character and the terminator (*length + 2 <= capacity), else aborts.
void appendWideCharOrAbort(wchar_t* buffer, uint64_t capacity, uint64_t* length, wchar_t c);

// Appends count characters of text, one checked character at a time.
void appendWideOrAbort(wchar_t* buffer, uint64_t capacity, uint64_t* length, const wchar_t* text,
                       uint64_t count);

// Replaces the content of buffer by text; aborts when text has capacity characters or more.
void copyWideOrAbort(wchar_t* buffer, uint64_t capacity, const wchar_t* text);

// The length of a terminated string inside a buffer of capacity characters; aborts when no
// terminator lies within the capacity.
uint64_t boundedWideLengthOrAbort(const wchar_t* buffer, uint64_t capacity);

// Formats into a narrow buffer of capacity bytes. Aborts when the result does not fit:
// _snprintf returns a negative count on overflow and leaves an exactly full buffer without
// a terminator, so both a negative result and one at or over the capacity count as overflow.
void formatNarrowOrAbort(char* buffer, uint64_t capacity, const char* format, ...)
    __attribute__((format(ms_printf, 3, 4)));
