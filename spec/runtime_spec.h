// Runtime specs: templates whose placeholders in braces ({TEMP}, {PID}, {TIME_US}, {RANDOM},
// {HOME}, {CACHE_DIR}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}, {TIME}) stand for values known
// only at run time.
#pragma once

#include <stdint.h>

// The extraction directory's template. Parent and child expand it to the same directory
// because the parent publishes its fresh values and the child inherits them.
inline constexpr wchar_t kExtractionDirectorySpec[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

// Expands spec into output (capacity characters, terminator included, at least 1). Returns
// false when literal text does not fit, a placeholder name is unknown, a folder cannot be
// found or a nested expansion fails; output then holds what was expanded so far. A
// placeholder value that does not fit ends the process abnormally instead.
bool expandRuntimeSpec(wchar_t* output, const wchar_t* spec, uint64_t capacity);
