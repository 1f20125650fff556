// Reading a launcher executable or raw attached data back, first step: where the attached
// data lies, its header and every record of its file table. Works on the file's bytes in
// memory and checks every offset and length read from them first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pe/attached_locator.h"
#include "packer/pack_failure.h"

struct InspectedEntry {
  uint32_t flags = 0;
  uint64_t size = 0;
  std::u16string name;
  uint64_t recordOffset = 0;  // where the record starts in the attached data
};

struct InspectedData {
  AttachedLocation location;
  uint64_t fileTableSize = 0;
  uint64_t compressedStreamSize = 0;
  uint64_t streamOffset = 0;  // where the stream starts in the attached data
  std::vector<InspectedEntry> entries;
  uint64_t contentSize = 0;  // the sum of the entries' sizes
};

// Locates the attached data in file (see locateAttachedData), applies the header rules and
// reads every record up to the one marked last, which must end the table exactly. Faults
// are refusals that say which rule broke, and where.
PackResult readAttachedTable(const uint8_t* file, uint64_t fileSize, InspectedData* data);

// Where the attached data that data describes starts in file.
inline const uint8_t* attachedStart(const uint8_t* file, const InspectedData& data) {
  return file + data.location.offset;
}
