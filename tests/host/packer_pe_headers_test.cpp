// The PE header reader (packer/pe/pe_headers.h) over the launcher template: the fields it
// names are the ones at the offsets the PE format gives, an image cut anywhere in its headers
// gives the fault of the part that is missing (or fields left 0 that the image does not hold),
// offsets taken from the image that point past its end never wrap into a read, and what
// writePeHeaders and writeSectionHeader write reads back the same. The literal offsets here
// are the format's, written out again on purpose.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/pe/pe_headers.h"
#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"

namespace fs = std::filesystem;

namespace {

std::string templateImage() { return readFileBytes(windowsBuildDirectory() / "launcher-gui.exe"); }

ImageBytes inMemory(const std::string& bytes) {
  return ImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

PeHeaderFault faultOf(const std::string& bytes, PeHeaders* headers) {
  return readPeHeaders(inMemory(bytes), headers);
}

// The fields the reader names, each next to where the format puts it, in an image that holds
// them all.
void expectFieldsAsInTheFormat(const std::string& image, const PeHeaders& headers) {
  const uint64_t pe = read32(image, 0x3C), coff = pe + 4, optional = coff + 20;
  EXPECT_EQ(headers.coffHeader, coff);
  EXPECT_EQ(headers.optionalHeader, optional);
  EXPECT_EQ(headers.machine, read16(image, coff));
  EXPECT_EQ(headers.numberOfSections, read16(image, coff + 2));
  EXPECT_EQ(headers.sizeOfOptionalHeader, read16(image, coff + 16));
  EXPECT_EQ(headers.characteristics, read16(image, coff + 18));
  EXPECT_EQ(headers.sectionTable, optional + read16(image, coff + 16));
  EXPECT_EQ(headers.magic, read16(image, optional));
  EXPECT_EQ(headers.sizeOfInitializedData, read32(image, optional + 8));
  EXPECT_EQ(headers.sectionAlignment, read32(image, optional + 32));
  EXPECT_EQ(headers.fileAlignment, read32(image, optional + 36));
  EXPECT_EQ(headers.sizeOfImage, read32(image, optional + 56));
  EXPECT_EQ(headers.sizeOfHeaders, read32(image, optional + 60));
  EXPECT_EQ(headers.checkSum, read32(image, optional + 64));
  EXPECT_EQ(headers.subsystem, read16(image, optional + 68));
  EXPECT_EQ(headers.numberOfRvaAndSizes, read32(image, optional + 108));
  for (uint32_t i = 0; i < 16; i++) {
    SCOPED_TRACE("data directory " + std::to_string(i));
    EXPECT_EQ(headers.dataDirectories[i].address, read32(image, optional + 112 + 8 * i));
    EXPECT_EQ(headers.dataDirectories[i].size, read32(image, optional + 116 + 8 * i));
  }
}

}  // namespace

TEST(PackerPeHeadersTest, FieldsAndSectionsAreThoseOfTheFormat) {
  const std::string image = templateImage();
  PeHeaders headers;
  ASSERT_EQ(faultOf(image, &headers), PeHeaderFault::None);
  expectFieldsAsInTheFormat(image, headers);
  EXPECT_EQ(headers.imageSize, image.size());
  EXPECT_EQ(headers.machine, 0x8664);
  EXPECT_EQ(headers.magic, 0x20B);
  EXPECT_EQ(headers.sectionTableSize(), 40u * headers.numberOfSections);
  ASSERT_TRUE(headers.hasDataDirectory(15));
  EXPECT_FALSE(headers.hasDataDirectory(16));

  std::vector<std::string> names;
  for (uint64_t i = 0; i < headers.numberOfSections; i++) {
    PeSection section;
    ASSERT_TRUE(readSectionHeader(inMemory(image), headers, i, &section)) << i;
    const uint64_t at = headers.sectionTable + 40 * i;
    EXPECT_EQ(section.name, image.substr(at, 8).c_str());
    EXPECT_EQ(section.virtualSize, read32(image, at + 8));
    EXPECT_EQ(section.virtualAddress, read32(image, at + 12));
    EXPECT_EQ(section.rawSize, read32(image, at + 16));
    EXPECT_EQ(section.rawOffset, read32(image, at + 20));
    EXPECT_EQ(section.characteristics, read32(image, at + 36));
    names.push_back(section.name);
  }
  EXPECT_EQ(names.front(), ".text");
  EXPECT_NE(std::find(names.begin(), names.end(), ".braxel"), names.end());
  PeSection beyond;
  EXPECT_FALSE(readSectionHeader(inMemory(image), headers, headers.numberOfSections, &beyond))
      << "only the sections the header counts";
}

// Cut at every length up to the end of the section table: the fault of the first part that is
// missing; past the COFF header, every field the image holds is read and every other one is 0.
TEST(PackerPeHeadersTest, EveryCutOffHeaderGivesWhatIsMissing) {
  const std::string image = templateImage();
  PeHeaders full;
  ASSERT_EQ(faultOf(image, &full), PeHeaderFault::None);
  const uint64_t pe = read32(image, 0x3C);
  const uint64_t end = full.sectionTable + full.sectionTableSize() + 1;
  for (uint64_t length = 0; length <= end; length++) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string cut = image.substr(0, length);
    PeHeaders headers;
    PeHeaderFault fault = faultOf(cut, &headers);
    if (length < 2) {
      EXPECT_EQ(fault, PeHeaderFault::NoDosSignature);
    } else if (length < 64 || length < pe + 4) {
      EXPECT_EQ(fault, PeHeaderFault::NoPeSignature);
    } else if (length < pe + 24) {
      EXPECT_EQ(fault, PeHeaderFault::CoffHeaderCutOff);
    } else {
      ASSERT_EQ(fault, PeHeaderFault::None);
      EXPECT_EQ(headers.numberOfSections, full.numberOfSections);
      const uint64_t held = length - headers.optionalHeader;
      EXPECT_TRUE(headers.holdsOptionalHeader(held));
      EXPECT_FALSE(headers.holdsOptionalHeader(held + 1));
      const struct {
        uint64_t offset, size, value, full;
      } fields[] = {
          {0, 2, headers.magic, full.magic},
          {56, 4, headers.sizeOfImage, full.sizeOfImage},
          {64, 4, headers.checkSum, full.checkSum},
          {68, 2, headers.subsystem, full.subsystem},
          {108, 4, headers.numberOfRvaAndSizes, full.numberOfRvaAndSizes},
          {112 + 5 * 8 + 4, 4, headers.dataDirectories[5].size, full.dataDirectories[5].size},
      };
      for (const auto& field : fields) {
        EXPECT_EQ(field.value, held >= field.offset + field.size ? field.full : 0) << "the field at " << field.offset;
      }
      for (uint64_t i = 0; i < headers.numberOfSections; i++) {
        PeSection section;
        EXPECT_EQ(readSectionHeader(inMemory(cut), headers, i, &section),
                  headers.sectionTable + 40 * (i + 1) <= length)
            << "section " << i;
      }
    }
  }
}

// Offsets and counts in the headers that reach past the end of the image, up to the largest
// values their fields hold: the reader gives a fault or refuses the read.
TEST(PackerPeHeadersTest, OffsetsPastTheEndNeverReadOutside) {
  const std::string image = templateImage();
  const uint64_t pe = read32(image, 0x3C), coff = pe + 4, optional = coff + 20;
  std::string signatureAtTheEnd = image + std::string("PE\0\0", 4);
  write32(&signatureAtTheEnd, 0x3C, static_cast<uint32_t>(image.size()));
  const struct {
    const char* title;
    std::string bytes;
    PeHeaderFault fault;
  } faults[] = {
      {"the PE signature at 2^32 - 1", [&] { std::string b = image; write32(&b, 0x3C, 0xFFFFFFFFu); return b; }(),
       PeHeaderFault::NoPeSignature},
      {"the PE signature ending at 2^32", [&] { std::string b = image; write32(&b, 0x3C, 0xFFFFFFFCu); return b; }(),
       PeHeaderFault::NoPeSignature},
      {"the PE signature ending the file, no COFF header", signatureAtTheEnd, PeHeaderFault::CoffHeaderCutOff},
      {"a DOS header that is not", [&] { std::string b = image; b[1] = 'X'; return b; }(),
       PeHeaderFault::NoDosSignature},
  };
  for (const auto& c : faults) {
    SCOPED_TRACE(c.title);
    PeHeaders headers;
    EXPECT_EQ(faultOf(c.bytes, &headers), c.fault);
  }

  // The largest optional header and the most sections the fields can count.
  std::string wide = image;
  write32(&wide, coff + 16, (read32(wide, coff + 16) & 0xFFFF0000u) | 0xFFFFu);
  PeHeaders headers;
  ASSERT_EQ(faultOf(wide, &headers), PeHeaderFault::None);
  EXPECT_EQ(headers.sectionTable, optional + 0xFFFF);
  PeSection section;
  EXPECT_EQ(readSectionHeader(inMemory(wide), headers, 0, &section), optional + 0xFFFF + 40 <= image.size());
  std::string many = image;
  write32(&many, coff, (read32(many, coff) & 0x0000FFFFu) | 0xFFFF0000u);
  ASSERT_EQ(faultOf(many, &headers), PeHeaderFault::None);
  EXPECT_EQ(headers.numberOfSections, 0xFFFF);
  EXPECT_TRUE(readSectionHeader(inMemory(many), headers, 0, &section));
  EXPECT_FALSE(readSectionHeader(inMemory(many), headers, 0xFFFE, &section));
  EXPECT_FALSE(inMemory(many).holds(headers.sectionTable, headers.sectionTableSize()));
  EXPECT_FALSE(inMemory(many).holds(UINT64_MAX, 2)) << "no wrap at the top";
  uint32_t value;
  EXPECT_FALSE(inMemory(many).read32(image.size() - 3, &value));
  EXPECT_TRUE(inMemory(many).read32(image.size() - 4, &value));

  // Fewer data directories than the header has room for: those beyond the count are 0.
  std::string few = image;
  write32(&few, optional + 108, 3);
  ASSERT_EQ(faultOf(few, &headers), PeHeaderFault::None);
  EXPECT_TRUE(headers.hasDataDirectory(2));
  EXPECT_FALSE(headers.hasDataDirectory(3));
  EXPECT_EQ(headers.dataDirectories[5].address, 0u);
}

// The same reads from an open file as from memory, also when the file is cut short.
TEST(PackerPeHeadersTest, AnOpenFileReadsAsTheBytesInMemory) {
  fs::path directory = makeTestDirectory("packer_pe_headers_file");
  const std::string image = templateImage();
  const uint64_t pe = read32(image, 0x3C);
  for (uint64_t length : {uint64_t{0}, uint64_t{1}, uint64_t{63}, pe + 3, pe + 23, pe + 24, pe + 26, pe + 200,
                          uint64_t{image.size()}}) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string cut = image.substr(0, length);
    fs::path file = directory / "image.exe";
    writeFileBytes(file, cut);
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PeHeaders fromFile, fromMemory;
    PeHeaderFault fileFault = readPeHeaders(ImageBytes(fd), &fromFile);
    close(fd);
    ASSERT_EQ(fileFault, faultOf(cut, &fromMemory));
    EXPECT_EQ(fromFile.imageSize, length);
    EXPECT_EQ(fromFile.machine, fromMemory.machine);
    EXPECT_EQ(fromFile.magic, fromMemory.magic);
    EXPECT_EQ(fromFile.sizeOfHeaders, fromMemory.sizeOfHeaders);
    EXPECT_EQ(fromFile.numberOfRvaAndSizes, fromMemory.numberOfRvaAndSizes);
    EXPECT_EQ(fromFile.dataDirectories[5].address, fromMemory.dataDirectories[5].address);
  }
}

// An address maps to a file offset only when all the bytes asked for lie in the headers or in
// the file's bytes of one section.
TEST(PackerPeHeadersTest, AddressesMapIntoOneSectionOrTheHeaders) {
  const std::vector<PeSection> sections = {{".text", 0x300, 0x1000, 0x200, 0x400, 0},
                                           {".data", 0x100, 0x2000, 0x200, 0x600, 0}};
  const uint32_t headersSize = 0x400;
  const struct {
    const char* title;
    uint64_t rva, count;
    bool found;
    uint64_t offset;
  } cases[] = {
      {"in the headers", 0x10, 4, true, 0x10},
      {"across the end of the headers", 0x3FE, 4, false, 0},
      {"the first byte of a section", 0x1000, 1, true, 0x400},
      {"a whole section's file bytes", 0x1000, 0x200, true, 0x400},
      {"its last byte", 0x11FF, 1, true, 0x5FF},
      {"past its file bytes, within its memory", 0x11FF, 2, false, 0},
      {"the second section", 0x2010, 8, true, 0x610},
      {"between the sections", 0x1800, 1, false, 0},
      {"the last address", 0xFFFFFFFF, 4, false, 0},
      {"beyond 32 bits", 0x100001000, 1, false, 0},
      {"a count that would wrap", 0x1000, UINT64_MAX, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    uint64_t offset = 0;
    EXPECT_EQ(fileOffsetOfAddress(sections, headersSize, c.rva, c.count, &offset), c.found);
    if (c.found) EXPECT_EQ(offset, c.offset);
  }
}

// What the writers write reads back the same, leaves the template's bytes as they are when
// nothing changed, and stays inside the bytes given.
TEST(PackerPeHeadersTest, WrittenFieldsReadBack) {
  const std::string image = templateImage();
  PeHeaders headers;
  ASSERT_EQ(faultOf(image, &headers), PeHeaderFault::None);
  std::string unchanged = image.substr(0, headers.sizeOfHeaders);
  writePeHeaders(headers, &unchanged);
  EXPECT_EQ(unchanged, image.substr(0, headers.sizeOfHeaders)) << "the fields as read, written back";

  PeHeaders changed = headers;
  changed.numberOfSections = 3;
  changed.sizeOfInitializedData = 0x12345678;
  changed.sizeOfImage = 0x9A000;
  changed.checkSum = 0xCAFEF00D;
  changed.dataDirectories[2] = {0x8D000, 0xC824};
  changed.dataDirectories[5] = {0x9A000, 0xC4};
  std::string written = image;
  writePeHeaders(changed, &written);
  PeHeaders reread;
  ASSERT_EQ(faultOf(written, &reread), PeHeaderFault::None);
  EXPECT_EQ(reread.numberOfSections, 3);
  EXPECT_EQ(reread.sizeOfInitializedData, 0x12345678u);
  EXPECT_EQ(reread.sizeOfImage, 0x9A000u);
  EXPECT_EQ(reread.checkSum, 0xCAFEF00Du);
  EXPECT_EQ(reread.dataDirectories[2].address, 0x8D000u);
  EXPECT_EQ(reread.dataDirectories[2].size, 0xC824u);
  EXPECT_EQ(reread.dataDirectories[5].address, 0x9A000u);
  EXPECT_EQ(reread.dataDirectories[5].size, 0xC4u);
  EXPECT_EQ(reread.magic, headers.magic);

  const PeSection section = {".longnam", 0x11, 0x22000, 0x33000, 0x44000, 0xC0000040};
  writeSectionHeader(section, headers.sectionTable, &written);
  PeSection back;
  ASSERT_TRUE(readSectionHeader(inMemory(written), reread, 0, &back));
  EXPECT_EQ(back.name, ".longnam");
  EXPECT_EQ(back.virtualSize, 0x11u);
  EXPECT_EQ(back.virtualAddress, 0x22000u);
  EXPECT_EQ(back.rawSize, 0x33000u);
  EXPECT_EQ(back.rawOffset, 0x44000u);
  EXPECT_EQ(back.characteristics, 0xC0000040u);
  EXPECT_EQ(read32(written, headers.sectionTable + 24), 0u) << "relocations and line numbers zero";

  // Bytes that end within the optional header: what lies beyond is not written.
  std::string shortHeaders = image.substr(0, headers.optionalHeader + 60);
  writePeHeaders(changed, &shortHeaders);
  EXPECT_EQ(shortHeaders.size(), headers.optionalHeader + 60);
  EXPECT_EQ(read32(shortHeaders, headers.optionalHeader + 56), 0x9A000u);
  writeSectionHeader(section, shortHeaders.size() - 39, &shortHeaders);
  EXPECT_EQ(shortHeaders, [&] {
    std::string expected = image.substr(0, headers.optionalHeader + 60);
    writePeHeaders(changed, &expected);
    return expected;
  }()) << "a section header that does not fit is not written";
}
