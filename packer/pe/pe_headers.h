// The headers of a PE image, read for every part of braxel-pack that looks into one (the
// main-module and program checks, the launcher template, the locator of the attached data, the
// signature reader) and written back by the template writer. One bounded reader with named
// fields: every offset taken from the image is checked against its size before use, in 64-bit
// arithmetic that cannot wrap, so a damaged or hostile file gives a fault, never a read
// outside it. The layout itself is pe_layout.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pe/pe_layout.h"

// The bytes of an image: in memory, or in an open file read at offsets. A read that would
// reach past the end fails instead of reading.
class ImageBytes {
 public:
  ImageBytes(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  // The file open as fd, read with readFileAt; its size is taken once, here.
  explicit ImageBytes(int fd);

  uint64_t size() const { return size_; }
  // Whether [offset, offset + length) lies inside the image.
  bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // count bytes, or a little-endian integer, at offset; false when they do not all lie inside
  // the image or the file cannot be read.
  bool read(uint64_t offset, void* destination, uint64_t count) const;
  bool read16(uint64_t offset, uint16_t* value) const;
  bool read32(uint64_t offset, uint32_t* value) const;

 private:
  const uint8_t* data_ = nullptr;  // the image in memory, or null for a file
  int fd_ = -1;
  uint64_t size_ = 0;
};

// One entry of the data directories.
struct PeDataDirectory {
  uint32_t address = 0;  // a relative virtual address; for the security directory a file offset
  uint32_t size = 0;
};

// One section header.
struct PeSection {
  std::string name;  // up to 8 characters, without the zeros that pad it
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawOffset = 0, characteristics = 0;
};

// Where the headers lie and what their fields say. The optional header's fields are those of
// a PE32+ header (check magic before trusting them) and are read only where the image holds
// them, else left 0: a reader of a field first asks holdsOptionalHeader for its end.
struct PeHeaders {
  uint64_t imageSize = 0;
  uint64_t coffHeader = 0;      // file offset of the COFF file header, after "PE\0\0"
  uint64_t optionalHeader = 0;  // file offset of the optional header, after the COFF file header
  uint64_t sectionTable = 0;    // file offset of the section table: optionalHeader + sizeOfOptionalHeader

  // The COFF file header.
  uint16_t machine = 0;
  uint16_t numberOfSections = 0;
  uint16_t sizeOfOptionalHeader = 0;
  uint16_t characteristics = 0;

  // The PE32+ optional header.
  uint16_t magic = 0;
  uint32_t sizeOfInitializedData = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t checkSum = 0;
  uint16_t subsystem = 0;
  uint32_t numberOfRvaAndSizes = 0;
  // The data directories the header has (hasDataDirectory) and the image holds; the others 0.
  PeDataDirectory dataDirectories[kDataDirectoryCount] = {};

  // Whether the image holds the first length bytes of the optional header.
  bool holdsOptionalHeader(uint64_t length) const {
    return optionalHeader <= imageSize && length <= imageSize - optionalHeader;
  }
  // Whether the optional header has room for data directory index and counts it.
  bool hasDataDirectory(uint32_t index) const {
    return index < numberOfRvaAndSizes &&
           sizeOfOptionalHeader >= kOptionalDataDirectories + kDataDirectorySize * (uint64_t{index} + 1);
  }
  // The bytes of the section table.
  uint64_t sectionTableSize() const { return kSectionHeaderSize * numberOfSections; }
};

// What readPeHeaders found missing, in the order it looks.
enum class PeHeaderFault {
  None,
  NoDosSignature,    // the image does not start with "MZ"
  NoPeSignature,     // no DOS header to point to it, or no "PE\0\0" where it points
  CoffHeaderCutOff,  // the image ends within the COFF file header
};

// Reads the headers of image: the DOS header, the PE signature and the COFF file header must
// lie inside it; the optional header is read as far as the image holds it. On a fault, headers
// holds what was read before it.
PeHeaderFault readPeHeaders(const ImageBytes& image, PeHeaders* headers);

// Reads the header of section index (counted from 0) of the section table; false when the
// table has no such section or its header does not lie inside the image.
bool readSectionHeader(const ImageBytes& image, const PeHeaders& headers, uint64_t index, PeSection* section);

// The file offset of the count bytes at the relative virtual address rva, when they all lie in
// the headers (the first sizeOfHeaders bytes) or in the file's bytes of one of sections.
bool fileOffsetOfAddress(const std::vector<PeSection>& sections, uint32_t sizeOfHeaders, uint64_t rva,
                         uint64_t count, uint64_t* offset);

// The other direction, for a writer that reads an image's headers, changes fields and lays out
// sections. writePeHeaders writes every field of headers above into headerBytes, the first bytes
// of the image, at the offsets headers gives; writeSectionHeader writes section as the header
// at offset, its unused fields zero. Both write only what lies inside headerBytes.
void writePeHeaders(const PeHeaders& headers, std::string* headerBytes);
void writeSectionHeader(const PeSection& section, uint64_t offset, std::string* headerBytes);
