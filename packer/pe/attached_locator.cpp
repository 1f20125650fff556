#include "packer/pe/attached_locator.h"

#include "attached/byte_order.h"
#include "packer/pe/pe_headers.h"

PackResult locateAttachedData(const uint8_t* file, uint64_t fileSize, AttachedLocation* location) {
  // Only the PE signature that the DOS header points to makes an executable: damaged raw
  // data that happens to start with "MZ" is reported by the format's rules, not as a broken
  // executable. (Sound raw data never does: its table size would be odd.)
  const ImageBytes image(file, fileSize);
  PeHeaders headers;
  if (readPeHeaders(image, &headers) != PeHeaderFault::None) {
    location->executable = false;
    location->offset = 0;
    location->size = fileSize;
    return std::nullopt;
  }
  if (!image.holds(headers.sectionTable, headers.sectionTableSize())) {
    return refused("is an executable whose section table runs past the end of the file");
  }
  for (uint64_t i = 0; i < headers.numberOfSections; i++) {
    PeSection section;
    (void)readSectionHeader(image, headers, i, &section);  // inside the file: checked above
    if (section.name != kAttachedSectionName) continue;
    // The loader maps only min(virtual, raw) bytes from the file; the launcher reads the
    // mapped section, so the data must lie within both.
    const uint64_t rawOffset = section.rawOffset;
    uint64_t available = section.virtualSize != 0 && section.virtualSize < section.rawSize ? section.virtualSize
                                                                                           : section.rawSize;
    if (!image.holds(rawOffset, available)) {
      return refused("is an executable whose .braxel section runs past the end of the file");
    }
    if (available < kAttachedSectionDataOffset) {
      return refused(
          "is an executable whose .braxel section is too short to hold the attached data's length");
    }
    const uint8_t* start = file + rawOffset;
    uint64_t size = readLittleEndian64(start);
    if (readLittleEndian64(start + 8) != 0) {
      return refused(
          "is an executable whose .braxel section does not start with the data's length and 8 zero bytes");
    }
    if (size > available - kAttachedSectionDataOffset) {
      return refused("is an executable whose .braxel section says it holds " + std::to_string(size) +
                     " bytes of attached data but has room for only " +
                     std::to_string(available - kAttachedSectionDataOffset));
    }
    location->executable = true;
    location->offset = rawOffset + kAttachedSectionDataOffset;
    location->size = size;
    location->sectionEnd = rawOffset + available;
    return std::nullopt;
  }
  return refused("is an executable without attached data (it has no .braxel section)");
}
