#include "packer/pe/coff_object.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "attached/byte_order.h"
#include "packer/names/windows_names.h"
#include "packer/pe/image_digest.h"
#include "packer/pe/pe_headers.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kStorageClassExternal = 2;  // IMAGE_SYM_CLASS_EXTERNAL
constexpr uint64_t kStringTableSizeField = 4;  // the string table starts with its own size

const char kDataSymbol[] = "braxelAttachedData";
const char kSizeSymbol[] = "braxelAttachedDataSize";

}  // namespace

PackResult writeAttachedDataObject(const fs::path& dataFile, uint64_t dataSize, const fs::path& objectFile) {
  const std::string shownData = inQuotes(dataFile.string());
  std::ifstream in(dataFile, std::ios::binary);
  if (!in) return systemError("cannot open " + shownData);

  // The layout: the file header, the one section header, the section's bytes (the length
  // field, the 8 zero bytes, the data, room for the image digest record that braxel-pack writes
  // into the linked image), then the symbol table and the string table.
  const uint64_t sectionBytes = kCoffHeaderSize + kSectionHeaderSize;
  const uint64_t rawSize = kAttachedSectionDataOffset + dataSize + kImageDigestRecordSize;
  const uint64_t symbolTable = sectionBytes + rawSize;

  std::string head(sectionBytes + kAttachedSectionDataOffset, '\0');
  writeLittleEndian16(head.data() + kCoffMachine, kMachineX8664);
  writeLittleEndian16(head.data() + kCoffNumberOfSections, 1);
  // No time stamp, so that the same input gives the same bytes; no optional header and no
  // characteristics, as in every object.
  writeLittleEndian32(head.data() + kCoffPointerToSymbolTable, symbolTable);
  writeLittleEndian32(head.data() + kCoffNumberOfSymbols, 2);
  PeSection section;
  section.name = kAttachedSectionName;  // virtual size and address: 0 in objects
  section.rawSize = static_cast<uint32_t>(rawSize);
  section.rawOffset = static_cast<uint32_t>(sectionBytes);
  // Initialized data, readable, 16-byte aligned; never writable or executable.
  section.characteristics = kSectionInitializedData | kSectionRead | kSectionAlign16Bytes;
  writeSectionHeader(section, kCoffHeaderSize, &head);
  writeLittleEndian64(head.data() + sectionBytes, dataSize);  // braxelAttachedDataSize

  std::vector<uint8_t> tail;
  const uint32_t sizeNameOffset = kStringTableSizeField;
  const uint32_t dataNameOffset = sizeNameOffset + static_cast<uint32_t>(sizeof kSizeSymbol);
  // A symbol record (18 bytes): the name, the value, the section number, the type, the storage
  // class and the count of auxiliary records.
  auto appendSymbol = [&tail](uint32_t nameOffset, uint32_t value) {
    appendLittleEndian32(&tail, 0);           // long name: in the string table
    appendLittleEndian32(&tail, nameOffset);
    appendLittleEndian32(&tail, value);       // offset within the section
    appendLittleEndian16(&tail, 1);           // section 1
    appendLittleEndian16(&tail, 0);           // type: data
    tail.push_back(kStorageClassExternal);
    tail.push_back(0);                        // no auxiliary records
  };
  appendSymbol(sizeNameOffset, 0);
  appendSymbol(dataNameOffset, static_cast<uint32_t>(kAttachedSectionDataOffset));
  appendLittleEndian32(&tail, dataNameOffset + sizeof kDataSymbol);  // the string table's size
  tail.insert(tail.end(), kSizeSymbol, kSizeSymbol + sizeof kSizeSymbol);
  tail.insert(tail.end(), kDataSymbol, kDataSymbol + sizeof kDataSymbol);

  std::ofstream out(objectFile, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  std::vector<char> chunk(1 << 20);
  uint64_t copied = 0;
  while (copied < dataSize) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), dataSize - copied));
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    if (in.gcount() != static_cast<std::streamsize>(want)) {
      return systemError(shownData + " changed while it was read");
    }
    out.write(chunk.data(), static_cast<std::streamsize>(want));
    copied += want;
  }
  out.write(std::string(kImageDigestRecordSize, '\0').data(), static_cast<std::streamsize>(kImageDigestRecordSize));
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  out.close();
  if (!out) return systemError("cannot write " + inQuotes(objectFile.string()));
  return std::nullopt;
}
