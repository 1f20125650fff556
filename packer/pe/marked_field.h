// The fields that a launcher template carries for braxel-pack to fill (the extraction base,
// the program to run): a marker text, zero-padded to a fixed size, then the field's bytes. One
// way to find them, for the writers and for 'list'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "packer/pack_failure.h"

// The offset of the field behind marker (its terminator included, padded to markerSize bytes)
// in image, when the marker occurs exactly once outside [skipOffset, skipOffset + skipSize)
// (the attached data, which may hold any bytes) and fieldSize bytes follow it; else nothing.
std::optional<size_t> findMarkedField(std::string_view image, std::string_view marker, size_t markerSize,
                                      size_t fieldSize, uint64_t skipOffset = 0, uint64_t skipSize = 0);

// Writes units (UTF-16, little-endian) into the field behind marker in the launcher image in
// *image, a field of capacity units. Refuses, naming option (the one that fills the field), an
// image without exactly one such field, one whose field is not empty, and units that do not
// fit.
PackResult writeMarkedField(std::string* image, std::string_view marker, size_t markerSize, size_t capacity,
                            const std::u16string& units, const std::string& option);
