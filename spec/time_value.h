// The clock values of runtime specs, computed from a FILETIME count (100-nanosecond intervals
// since 1 January 1601, UTC) so that the arithmetic can be checked with exact values.
#pragma once

#include <stdint.h>

// Room for the longest text either value can have ("%lld" of any 64-bit number: 20
// characters), with the terminator.
inline constexpr uint64_t kTimeTextCapacity = 21;

// The microseconds within the current second: (fileTime / 10) % 1,000,000, truncating.
int32_t microsecondsWithinSecond(int64_t fileTime);

// fileTime in decimal ("%lld"), into text of kTimeTextCapacity characters.
void formatStartTime(int64_t fileTime, wchar_t* text);

// The microseconds within the second in six digits with leading zeros ("%06ld"), into text of
// kTimeTextCapacity characters.
void formatMicroseconds(int64_t fileTime, wchar_t* text);
