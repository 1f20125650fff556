#include "packer/pe/pe_image.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "packer/pe/pe_headers.h"

namespace {

const char kDamaged[] = "is not a valid PE image (its headers are cut off or damaged)";
const char kNotProgram[] = "; --run takes a 64-bit x86 Windows program (.exe)";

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

// What the checks look for: a main module (a DLL) or a program to run (an executable).
enum class ImageKind { MainModule, Program };

// The walk both checks begin with: the signatures and the COFF file header, refused in words
// for the kind of image wanted.
PackResult readHeaders(const ImageBytes& image, ImageKind kind, PeHeaders* headers) {
  const std::string wanted = kind == ImageKind::MainModule ? "a Windows DLL" : "a Windows program";
  const std::string advice = kind == ImageKind::MainModule ? "" : kNotProgram;
  switch (readPeHeaders(image, headers)) {
    case PeHeaderFault::NoDosSignature: return refused("is not " + wanted + " (no 'MZ' header)" + advice);
    case PeHeaderFault::NoPeSignature: return refused("is not " + wanted + " (no PE signature)" + advice);
    case PeHeaderFault::CoffHeaderCutOff: return refused(kDamaged);
    case PeHeaderFault::None: break;
  }
  return std::nullopt;
}

// The export at ordinal 1 of a main module whose headers were read: the section table must lie
// in the file, the file must hold every section's bytes, and the export directory and its
// function table must point to a nonzero address for ordinal 1.
PackResult checkOrdinalOne(const ImageBytes& image, const PeHeaders& headers) {
  const std::string noOrdinalOne =
      "has no export at ordinal 1; export the application's entry point at ordinal 1 "
      "(e.g. 'entry @1 NONAME' in the module definition file)";
  const PeDataDirectory& exports = headers.dataDirectories[kExportDirectory];
  if (exports.address == 0 || exports.size == 0) {
    return refused(noOrdinalOne + " (it exports nothing)");
  }
  std::vector<PeSection> sections;
  for (uint64_t i = 0; i < headers.numberOfSections; i++) {
    PeSection section;
    if (!readSectionHeader(image, headers, i, &section)) return refused(kDamaged);
    // A copy cut short still has intact headers; the loader would refuse it.
    if (uint64_t{section.rawOffset} + section.rawSize > image.size()) {
      return refused("is cut off: its sections run past the end of the file");
    }
    sections.push_back(section);
  }
  uint64_t directory;
  uint32_t base, functionCount, functionsRva;
  if (!fileOffsetOfAddress(sections, headers.sizeOfHeaders, exports.address, kExportDirectorySize, &directory) ||
      !image.read32(directory + kExportOrdinalBase, &base) ||
      !image.read32(directory + kExportNumberOfFunctions, &functionCount) ||
      !image.read32(directory + kExportAddressOfFunctions, &functionsRva)) {
    return refused("has a damaged export directory");
  }
  if (functionCount == 0) {
    return refused(noOrdinalOne + " (it exports nothing)");
  }
  // Ordinal 1 is in the table when base <= 1 < base + functionCount.
  if (base > 1 || 1 - base >= functionCount) {
    return refused(noOrdinalOne);
  }
  uint64_t entry;
  uint32_t entryRva;
  if (!fileOffsetOfAddress(sections, headers.sizeOfHeaders, uint64_t{functionsRva} + 4 * (1 - base), 4, &entry) ||
      !image.read32(entry, &entryRva)) {
    return refused("has a damaged export directory");
  }
  if (entryRva == 0) {
    return refused(noOrdinalOne);
  }
  return std::nullopt;
}

}  // namespace

PackResult checkMainModuleImage(int fd) {
  ImageBytes image(fd);
  PeHeaders headers;
  if (PackResult failure = readHeaders(image, ImageKind::MainModule, &headers)) return failure;
  if (headers.machine != kMachineX8664) {
    return refused("is " + machineName(headers.machine) + " image; the launcher needs a 64-bit x86 (x64) DLL");
  }
  if ((headers.characteristics & kFileExecutableImage) == 0) {
    return refused("is an object file, not a linked DLL");
  }
  if ((headers.characteristics & kFileDll) == 0) {
    return refused("is an executable, not a DLL; build the main module as a DLL");
  }
  if (!headers.holdsOptionalHeader(kOptionalMagic + 2)) {
    return refused(kDamaged);
  }
  if (headers.magic != kOptionalMagicPe32Plus) {
    return refused("has a 32-bit optional header; the launcher needs a 64-bit x86 (x64) DLL");
  }
  // The fields up to the data directories, and the export directory when the header has it.
  if (headers.sizeOfOptionalHeader < kOptionalDataDirectories || !headers.holdsOptionalHeader(kOptionalDataDirectories) ||
      (headers.hasDataDirectory(kExportDirectory) &&
       !headers.holdsOptionalHeader(kOptionalDataDirectories + kDataDirectorySize))) {
    return refused(kDamaged);
  }
  return checkOrdinalOne(image, headers);
}

PackResult checkProgramImage(int fd, ProgramSubsystem* subsystem) {
  ImageBytes image(fd);
  PeHeaders headers;
  if (PackResult failure = readHeaders(image, ImageKind::Program, &headers)) return failure;
  if (!headers.holdsOptionalHeader(kOptionalMagic + 2)) {
    return refused(kDamaged);
  }
  if (headers.machine != kMachineX8664 || headers.magic != kOptionalMagicPe32Plus) {
    return refused("is " + (headers.machine != kMachineX8664 ? machineName(headers.machine) : std::string("a 32-bit")) +
                   " image" + kNotProgram);
  }
  if ((headers.characteristics & kFileExecutableImage) == 0 || (headers.characteristics & kFileDll) != 0) {
    return refused(std::string((headers.characteristics & kFileDll) != 0 ? "is a DLL" : "is an object file") +
                   ", not a program; pack a DLL with an entry point at ordinal 1 with --main");
  }
  if (!headers.holdsOptionalHeader(kOptionalSubsystem + 2)) {
    return refused(kDamaged);
  }
  if (headers.subsystem != kSubsystemWindowsGui && headers.subsystem != kSubsystemConsole) {
    return refused("has the subsystem " + std::to_string(headers.subsystem) + ", neither windows (2) nor console (3)" +
                   kNotProgram);
  }
  *subsystem = headers.subsystem == kSubsystemConsole ? ProgramSubsystem::Console : ProgramSubsystem::Windows;
  return std::nullopt;
}
