// The field of a launcher image that holds the extraction base (braxel-pack's --extract-base),
// shared by the launcher, which reads it, and braxel-pack, which writes it into its copy of the
// launcher template. The field is a marker of kExtractionBaseMarkerSize bytes (the text below,
// zero-padded) followed by kExtractionBaseCapacity UTF-16 units: the base spec and its
// terminator, or all zero for the default base, {TEMP}. braxel-pack finds the field by its
// marker, which occurs exactly once in a template.
#pragma once

#include <stdint.h>

#define BRAXEL_EXTRACTION_BASE_MARKER "braxel/extraction-base/1"

inline constexpr uint64_t kExtractionBaseMarkerSize = 32;
// Units of the spec, terminator included: a spec has at most 1,023 units.
inline constexpr uint64_t kExtractionBaseCapacity = 1024;
