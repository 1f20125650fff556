#include "packer/pe/pe_headers.h"

#include <algorithm>
#include <cstring>

#include "attached/byte_order.h"
#include "packer/host/file_io.h"

ImageBytes::ImageBytes(int fd) : fd_(fd), size_(openFileSize(fd)) {}

bool ImageBytes::read(uint64_t offset, void* destination, uint64_t count) const {
  if (!holds(offset, count)) return false;
  if (data_ == nullptr) return readFileAt(fd_, offset, destination, static_cast<size_t>(count));
  std::memcpy(destination, data_ + offset, static_cast<size_t>(count));
  return true;
}

bool ImageBytes::read16(uint64_t offset, uint16_t* value) const {
  uint8_t bytes[2];
  if (!read(offset, bytes, sizeof bytes)) return false;
  *value = readLittleEndian16(bytes);
  return true;
}

bool ImageBytes::read32(uint64_t offset, uint32_t* value) const {
  uint8_t bytes[4];
  if (!read(offset, bytes, sizeof bytes)) return false;
  *value = readLittleEndian32(bytes);
  return true;
}

namespace {

// The fields of the optional header, by offset, for reading and writing them alike.
struct OptionalField16 {
  uint64_t offset;
  uint16_t PeHeaders::*field;
};
struct OptionalField32 {
  uint64_t offset;
  uint32_t PeHeaders::*field;
};
constexpr OptionalField16 kOptionalFields16[] = {
    {kOptionalMagic, &PeHeaders::magic},
    {kOptionalSubsystem, &PeHeaders::subsystem},
};
constexpr OptionalField32 kOptionalFields32[] = {
    {kOptionalSizeOfInitializedData, &PeHeaders::sizeOfInitializedData},
    {kOptionalSectionAlignment, &PeHeaders::sectionAlignment},
    {kOptionalFileAlignment, &PeHeaders::fileAlignment},
    {kOptionalSizeOfImage, &PeHeaders::sizeOfImage},
    {kOptionalSizeOfHeaders, &PeHeaders::sizeOfHeaders},
    {kOptionalCheckSum, &PeHeaders::checkSum},
    {kOptionalNumberOfRvaAndSizes, &PeHeaders::numberOfRvaAndSizes},
};

uint64_t dataDirectoryOffset(uint32_t index) { return kOptionalDataDirectories + kDataDirectorySize * index; }

}  // namespace

PeHeaderFault readPeHeaders(const ImageBytes& image, PeHeaders* headers) {
  *headers = {};
  headers->imageSize = image.size();
  char dosSignature[2];
  if (!image.read(0, dosSignature, 2) || dosSignature[0] != 'M' || dosSignature[1] != 'Z') {
    return PeHeaderFault::NoDosSignature;
  }
  uint32_t peOffset;
  char peSignature[kPeSignatureSize];
  if (!image.read32(kPeOffsetField, &peOffset) || !image.read(peOffset, peSignature, kPeSignatureSize) ||
      std::memcmp(peSignature, "PE\0\0", kPeSignatureSize) != 0) {
    return PeHeaderFault::NoPeSignature;
  }
  const uint64_t coff = uint64_t{peOffset} + kPeSignatureSize;
  headers->coffHeader = coff;
  if (!image.holds(coff, kCoffHeaderSize)) return PeHeaderFault::CoffHeaderCutOff;
  (void)image.read16(coff + kCoffMachine, &headers->machine);
  (void)image.read16(coff + kCoffNumberOfSections, &headers->numberOfSections);
  (void)image.read16(coff + kCoffSizeOfOptionalHeader, &headers->sizeOfOptionalHeader);
  (void)image.read16(coff + kCoffCharacteristics, &headers->characteristics);
  headers->optionalHeader = coff + kCoffHeaderSize;
  headers->sectionTable = headers->optionalHeader + headers->sizeOfOptionalHeader;

  // Each field as far as the image holds it: what a caller needs, it checks is there.
  const uint64_t optional = headers->optionalHeader;
  for (const OptionalField16& field : kOptionalFields16) (void)image.read16(optional + field.offset, &(headers->*field.field));
  for (const OptionalField32& field : kOptionalFields32) (void)image.read32(optional + field.offset, &(headers->*field.field));
  for (uint32_t i = 0; i < kDataDirectoryCount && headers->hasDataDirectory(i); i++) {
    PeDataDirectory& directory = headers->dataDirectories[i];
    if (!image.read32(optional + dataDirectoryOffset(i), &directory.address) ||
        !image.read32(optional + dataDirectoryOffset(i) + 4, &directory.size)) {
      directory = {};
      break;
    }
  }
  return PeHeaderFault::None;
}

bool readSectionHeader(const ImageBytes& image, const PeHeaders& headers, uint64_t index, PeSection* section) {
  uint8_t raw[kSectionHeaderSize];
  if (index >= headers.numberOfSections ||
      !image.read(headers.sectionTable + kSectionHeaderSize * index, raw, kSectionHeaderSize)) {
    return false;
  }
  char name[kSectionNameSize + 1] = {};
  std::memcpy(name, raw + kSectionName, kSectionNameSize);
  section->name = name;
  section->virtualSize = readLittleEndian32(raw + kSectionVirtualSize);
  section->virtualAddress = readLittleEndian32(raw + kSectionVirtualAddress);
  section->rawSize = readLittleEndian32(raw + kSectionSizeOfRawData);
  section->rawOffset = readLittleEndian32(raw + kSectionPointerToRawData);
  section->characteristics = readLittleEndian32(raw + kSectionCharacteristics);
  return true;
}

bool fileOffsetOfAddress(const std::vector<PeSection>& sections, uint32_t sizeOfHeaders, uint64_t rva,
                         uint64_t count, uint64_t* offset) {
  if (rva < sizeOfHeaders && count <= sizeOfHeaders - rva) {
    *offset = rva;
    return true;
  }
  for (const PeSection& section : sections) {
    uint64_t start = section.virtualAddress;
    if (rva >= start && rva - start < section.rawSize && count <= section.rawSize - (rva - start)) {
      *offset = uint64_t{section.rawOffset} + (rva - start);
      return true;
    }
  }
  return false;
}

namespace {

// Writes value as byteCount bytes at offset, if they lie inside bytes.
void put(std::string* bytes, uint64_t offset, uint64_t value, int byteCount) {
  if (offset <= bytes->size() && static_cast<uint64_t>(byteCount) <= bytes->size() - offset) {
    writeLittleEndian(bytes->data() + offset, value, byteCount);
  }
}

}  // namespace

void writePeHeaders(const PeHeaders& headers, std::string* headerBytes) {
  const uint64_t coff = headers.coffHeader;
  put(headerBytes, coff + kCoffMachine, headers.machine, 2);
  put(headerBytes, coff + kCoffNumberOfSections, headers.numberOfSections, 2);
  put(headerBytes, coff + kCoffSizeOfOptionalHeader, headers.sizeOfOptionalHeader, 2);
  put(headerBytes, coff + kCoffCharacteristics, headers.characteristics, 2);
  const uint64_t optional = headers.optionalHeader;
  for (const OptionalField16& field : kOptionalFields16) put(headerBytes, optional + field.offset, headers.*field.field, 2);
  for (const OptionalField32& field : kOptionalFields32) put(headerBytes, optional + field.offset, headers.*field.field, 4);
  for (uint32_t i = 0; i < kDataDirectoryCount && headers.hasDataDirectory(i); i++) {
    put(headerBytes, optional + dataDirectoryOffset(i), headers.dataDirectories[i].address, 4);
    put(headerBytes, optional + dataDirectoryOffset(i) + 4, headers.dataDirectories[i].size, 4);
  }
}

void writeSectionHeader(const PeSection& section, uint64_t offset, std::string* headerBytes) {
  if (offset > headerBytes->size() || kSectionHeaderSize > headerBytes->size() - offset) return;
  char* header = headerBytes->data() + offset;
  std::memset(header, 0, kSectionHeaderSize);
  std::memcpy(header + kSectionName, section.name.data(), std::min<size_t>(section.name.size(), kSectionNameSize));
  writeLittleEndian32(header + kSectionVirtualSize, section.virtualSize);
  writeLittleEndian32(header + kSectionVirtualAddress, section.virtualAddress);
  writeLittleEndian32(header + kSectionSizeOfRawData, section.rawSize);
  writeLittleEndian32(header + kSectionPointerToRawData, section.rawOffset);
  writeLittleEndian32(header + kSectionCharacteristics, section.characteristics);
}
