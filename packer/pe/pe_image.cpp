#include "packer/pe/pe_image.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "packer/host/file_io.h"

namespace {

constexpr uint16_t kMachineX8664 = 0x8664;
constexpr uint16_t kFileDll = 0x2000;                // IMAGE_FILE_DLL
constexpr uint16_t kFileExecutableImage = 0x0002;    // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint64_t kOptionalHeaderDirectories = 112;  // offset of the data directories in PE32+
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kExportDirectorySize = 40;

// Bounded reads from the image file: a read that would reach past the end of the file fails
// instead of reading, and the offset arithmetic is done in 64 bits where it cannot wrap.
class ImageReader {
 public:
  explicit ImageReader(int fd) : fd_(fd), size_(openFileSize(fd)) {}
  uint64_t size() const { return size_; }

  bool read(uint64_t offset, void* destination, uint64_t count) const {
    if (offset > size_ || count > size_ - offset) {
      return false;
    }
    return readFileAt(fd_, offset, destination, static_cast<size_t>(count));
  }
  bool read16(uint64_t offset, uint16_t* value) const {
    uint8_t b[2];
    if (!read(offset, b, 2)) return false;
    *value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }
  bool read32(uint64_t offset, uint32_t* value) const {
    uint8_t b[4];
    if (!read(offset, b, 4)) return false;
    *value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
             static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

struct Section {
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

std::string machineName(uint16_t machine) {
  switch (machine) {
    case 0x014C: return "a 32-bit x86";
    case 0xAA64: return "an ARM64";
    case 0x01C4: return "a 32-bit ARM";
    case 0x0200: return "an Itanium";
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "a machine 0x%04X", machine);
      return text;
    }
  }
}

// The file offset of the count bytes at rva, when they all lie in the file's raw data of one
// section (or in the headers).
bool fileOffsetOf(const std::vector<Section>& sections, uint32_t headersSize, uint64_t rva,
                  uint64_t count, uint64_t* offset) {
  if (rva < headersSize && count <= headersSize - rva) {
    *offset = rva;
    return true;
  }
  for (const Section& section : sections) {
    uint64_t start = section.virtualAddress;
    if (rva >= start && rva - start < section.rawSize && count <= section.rawSize - (rva - start)) {
      *offset = static_cast<uint64_t>(section.rawOffset) + (rva - start);
      return true;
    }
  }
  return false;
}

}  // namespace

PackResult checkMainModuleImage(int fd) {
  const std::string damaged = "is not a valid PE image (its headers are cut off or damaged)";
  ImageReader image(fd);
  uint8_t dosMagic[2];
  if (!image.read(0, dosMagic, 2) || dosMagic[0] != 'M' || dosMagic[1] != 'Z') {
    return refused("is not a Windows DLL (no 'MZ' header)");
  }
  uint32_t peOffset;
  uint8_t signature[4];
  if (!image.read32(0x3C, &peOffset) || !image.read(peOffset, signature, 4) ||
      std::memcmp(signature, "PE\0\0", 4) != 0) {
    return refused("is not a Windows DLL (no PE signature)");
  }
  const uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
  uint16_t machine, sectionCount, optionalSize, characteristics;
  if (!image.read16(coff, &machine) || !image.read16(coff + 2, &sectionCount) ||
      !image.read16(coff + 16, &optionalSize) || !image.read16(coff + 18, &characteristics)) {
    return refused(damaged);
  }
  if (machine != kMachineX8664) {
    return refused("is " + machineName(machine) + " image; the launcher needs a 64-bit x86 (x64) DLL");
  }
  if ((characteristics & kFileExecutableImage) == 0) {
    return refused("is an object file, not a linked DLL");
  }
  if ((characteristics & kFileDll) == 0) {
    return refused("is an executable, not a DLL; build the main module as a DLL");
  }
  const uint64_t optional = coff + 20;
  uint16_t magic;
  if (!image.read16(optional, &magic)) {
    return refused(damaged);
  }
  if (magic != kOptionalMagicPe32Plus) {
    return refused("has a 32-bit optional header; the launcher needs a 64-bit x86 (x64) DLL");
  }
  uint32_t headersSize, directoryCount;
  if (optionalSize < kOptionalHeaderDirectories || !image.read32(optional + 60, &headersSize) ||
      !image.read32(optional + 108, &directoryCount)) {
    return refused(damaged);
  }
  uint32_t exportRva = 0, exportSize = 0;
  if (directoryCount >= 1 && optionalSize >= kOptionalHeaderDirectories + 8) {
    if (!image.read32(optional + kOptionalHeaderDirectories, &exportRva) ||
        !image.read32(optional + kOptionalHeaderDirectories + 4, &exportSize)) {
      return refused(damaged);
    }
  }
  const std::string noOrdinalOne =
      "has no export at ordinal 1; export the application's entry point at ordinal 1 "
      "(e.g. 'entry @1 NONAME' in the module definition file)";
  if (exportRva == 0 || exportSize == 0) {
    return refused(noOrdinalOne + " (it exports nothing)");
  }
  std::vector<Section> sections;
  const uint64_t sectionTable = optional + optionalSize;
  for (uint64_t i = 0; i < sectionCount; i++) {
    uint8_t raw[kSectionHeaderSize];
    if (!image.read(sectionTable + i * kSectionHeaderSize, raw, kSectionHeaderSize)) {
      return refused(damaged);
    }
    auto field = [&raw](int at) {
      return static_cast<uint32_t>(raw[at]) | static_cast<uint32_t>(raw[at + 1]) << 8 |
             static_cast<uint32_t>(raw[at + 2]) << 16 | static_cast<uint32_t>(raw[at + 3]) << 24;
    };
    sections.push_back({field(8), field(12), field(16), field(20)});
    // A copy cut short still has intact headers; the loader would refuse it.
    if (static_cast<uint64_t>(sections.back().rawOffset) + sections.back().rawSize > image.size()) {
      return refused("is cut off: its sections run past the end of the file");
    }
  }
  uint64_t exportOffset;
  uint32_t base, functionCount, functionsRva;
  if (!fileOffsetOf(sections, headersSize, exportRva, kExportDirectorySize, &exportOffset) ||
      !image.read32(exportOffset + 16, &base) || !image.read32(exportOffset + 20, &functionCount) ||
      !image.read32(exportOffset + 28, &functionsRva)) {
    return refused("has a damaged export directory");
  }
  if (functionCount == 0) {
    return refused(noOrdinalOne + " (it exports nothing)");
  }
  // Ordinal 1 is in the table when base <= 1 < base + functionCount.
  if (base > 1 || 1 - base >= functionCount) {
    return refused(noOrdinalOne);
  }
  uint64_t entryOffset;
  uint32_t entryRva;
  if (!fileOffsetOf(sections, headersSize, static_cast<uint64_t>(functionsRva) + 4 * (1 - base), 4,
                    &entryOffset) ||
      !image.read32(entryOffset, &entryRva)) {
    return refused("has a damaged export directory");
  }
  if (entryRva == 0) {
    return refused(noOrdinalOne);
  }
  return std::nullopt;
}

PackResult checkProgramImage(int fd, ProgramSubsystem* subsystem) {
  constexpr uint16_t kSubsystemGui = 2, kSubsystemConsole = 3;  // IMAGE_SUBSYSTEM_WINDOWS_GUI, _CUI
  const std::string notProgram = "; --run takes a 64-bit x86 Windows program (.exe)";
  ImageReader image(fd);
  uint8_t dosMagic[2];
  if (!image.read(0, dosMagic, 2) || dosMagic[0] != 'M' || dosMagic[1] != 'Z') {
    return refused("is not a Windows program (no 'MZ' header)" + notProgram);
  }
  uint32_t peOffset;
  uint8_t signature[4];
  if (!image.read32(0x3C, &peOffset) || !image.read(peOffset, signature, 4) ||
      std::memcmp(signature, "PE\0\0", 4) != 0) {
    return refused("is not a Windows program (no PE signature)" + notProgram);
  }
  const uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
  const uint64_t optional = coff + 20;
  uint16_t machine, characteristics, magic, value;
  if (!image.read16(coff, &machine) || !image.read16(coff + 18, &characteristics) ||
      !image.read16(optional, &magic)) {
    return refused("is not a valid PE image (its headers are cut off or damaged)");
  }
  if (machine != kMachineX8664 || magic != kOptionalMagicPe32Plus) {
    return refused("is " + (machine != kMachineX8664 ? machineName(machine) : std::string("a 32-bit")) +
                   " image" + notProgram);
  }
  if ((characteristics & kFileExecutableImage) == 0 || (characteristics & kFileDll) != 0) {
    return refused(std::string((characteristics & kFileDll) != 0 ? "is a DLL" : "is an object file") +
                   ", not a program; pack a DLL with an entry point at ordinal 1 with --main");
  }
  if (!image.read16(optional + 68, &value)) {
    return refused("is not a valid PE image (its headers are cut off or damaged)");
  }
  if (value != kSubsystemGui && value != kSubsystemConsole) {
    return refused("has the subsystem " + std::to_string(value) + ", neither windows (2) nor console (3)" +
                   notProgram);
  }
  *subsystem = value == kSubsystemConsole ? ProgramSubsystem::Console : ProgramSubsystem::Windows;
  return std::nullopt;
}
