#include "packer/inspect/attached_locator.h"

#include <cstring>

#include "attached/attached_format.h"
#include "packer/executable/launcher_object.h"

namespace {

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kPeOffsetField = 0x3C;    // e_lfanew
constexpr uint64_t kCoffHeaderSize = 20;     // after the 4-byte "PE\0\0" signature
constexpr uint64_t kSectionHeaderSize = 40;

uint16_t readLittleEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// Whether [offset, offset + length) lies inside a file of size bytes, without wrapping.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace

PackResult locateAttachedData(const uint8_t* file, uint64_t fileSize, AttachedLocation* location) {
  // Only the PE signature that the DOS header points to makes an executable: damaged raw
  // data that happens to start with "MZ" is reported by the format's rules, not as a broken
  // executable. (Sound raw data never does: its table size would be odd.)
  uint64_t peOffset = fileSize >= kDosHeaderSize ? readLittleEndian32(file + kPeOffsetField) : 0;
  bool executable = fileSize >= kDosHeaderSize && file[0] == 'M' && file[1] == 'Z' &&
                    fits(peOffset, 4 + kCoffHeaderSize, fileSize) && std::memcmp(file + peOffset, "PE\0\0", 4) == 0;
  if (!executable) {
    location->executable = false;
    location->offset = 0;
    location->size = fileSize;
    return std::nullopt;
  }
  const uint8_t* coff = file + peOffset + 4;
  uint64_t sectionCount = readLittleEndian16(coff + 2);
  uint64_t optionalHeaderSize = readLittleEndian16(coff + 16);
  uint64_t sectionTable = peOffset + 4 + kCoffHeaderSize + optionalHeaderSize;
  if (!fits(sectionTable, sectionCount * kSectionHeaderSize, fileSize)) {
    return refused("is an executable whose section table runs past the end of the file");
  }
  for (uint64_t i = 0; i < sectionCount; i++) {
    const uint8_t* section = file + sectionTable + i * kSectionHeaderSize;
    char name[9] = {};
    std::memcpy(name, section, 8);
    if (std::strcmp(name, kAttachedSectionName) != 0) continue;
    uint64_t virtualSize = readLittleEndian32(section + 8);
    uint64_t rawSize = readLittleEndian32(section + 16);
    uint64_t rawOffset = readLittleEndian32(section + 20);
    // The loader maps only min(virtual, raw) bytes from the file; the launcher reads the
    // mapped section, so the data must lie within both.
    uint64_t available = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
    if (!fits(rawOffset, available, fileSize)) {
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
    return std::nullopt;
  }
  return refused("is an executable without attached data (it has no .braxel section)");
}
