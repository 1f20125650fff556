// Runtime specs: templates whose placeholders in braces ({TEMP}, {PID}, {TIME_US}, {RANDOM},
// {HOME}, {CACHE_DIR}, {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}, {TIME}) stand for values known
// only at run time.
#pragma once

#include <stdint.h>

// The extraction directory's own name, behind its base: fresh in every run. Parent and child
// expand it to the same name because the parent publishes its fresh values and the child
// inherits them.
#define BRAXEL_EXTRACTION_NAME_SPEC L"\\onefile_{PID}_{TIME_US}_{RANDOM}"

// The extraction directory's template when the executable names no base of its own
// (launcher/extraction_base.h).
inline constexpr wchar_t kExtractionDirectorySpec[] = L"{TEMP}" BRAXEL_EXTRACTION_NAME_SPEC;

// Expands spec into output (capacity characters, terminator included, at least 1). Returns
// false when literal text does not fit, a placeholder name is unknown, a folder cannot be
// found or a nested expansion fails; output then holds what was expanded so far. A
// placeholder value that does not fit ends the process abnormally instead.
bool expandRuntimeSpec(wchar_t* output, const wchar_t* spec, uint64_t capacity);
