#include "packer/pe/template_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "packer/executable/launcher_object.h"
#include "packer/host/output_file.h"
#include "packer/pe/pe_checksum.h"
#include "packer/names/windows_names.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPageSize = 0x1000;  // the file and section alignment templates must have
constexpr uint64_t kCoffHeaderSize = 20, kSectionHeaderSize = 40;
constexpr uint64_t kSizeOfInitializedData = 8, kSectionAlignment = 32, kFileAlignment = 36,
                   kSizeOfImage = 56, kSizeOfHeaders = 60, kDirectoryCount = 108, kDirectories = 112;
constexpr uint32_t kResourceDirectory = 2, kSecurityDirectory = 4, kRelocationDirectory = 5;
constexpr uint32_t kInitializedData = 0x00000040, kMemoryRead = 0x40000000;
constexpr char kResourceSectionName[] = ".rsrc", kRelocationSectionName[] = ".reloc";

uint32_t read16(const std::string& bytes, uint64_t offset) {
  return static_cast<uint8_t>(bytes[offset]) | static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 1])) << 8;
}
uint32_t read32(const std::string& bytes, uint64_t offset) { return read16(bytes, offset) | read16(bytes, offset + 2) << 16; }

void set32(std::string* bytes, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) (*bytes)[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

ImageSection readSection(const std::string& bytes, uint64_t header) {
  ImageSection section;
  section.name = std::string(bytes.data() + header, 8).c_str();
  section.virtualSize = read32(bytes, header + 8);
  section.virtualAddress = read32(bytes, header + 12);
  section.rawSize = read32(bytes, header + 16);
  section.rawOffset = read32(bytes, header + 20);
  section.characteristics = read32(bytes, header + 36);
  return section;
}

void writeSectionHeader(std::string* header, uint64_t offset, const ImageSection& section) {
  std::memset(header->data() + offset, 0, kSectionHeaderSize);
  std::memcpy(header->data() + offset, section.name.data(), std::min<size_t>(section.name.size(), 8));
  set32(header, offset + 8, section.virtualSize);
  set32(header, offset + 12, section.virtualAddress);
  set32(header, offset + 16, section.rawSize);
  set32(header, offset + 20, section.rawOffset);
  set32(header, offset + 36, section.characteristics);
}

// The end of the addresses that a section takes in memory.
uint64_t virtualEnd(const ImageSection& section) {
  return uint64_t{section.virtualAddress} + alignUp(std::max(section.virtualSize, section.rawSize), kPageSize);
}

}  // namespace

PackResult loadLauncherTemplate(const fs::path& path, LauncherTemplate* launcherTemplate) {
  std::string name = "the launcher template " + quotedHostName(path.string());
  auto unusable = [&name](const std::string& why) {
    return refused(name + " " + why + "; build or install the Windows tree again");
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return refused("cannot read " + name + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return systemError("cannot read " + name + ": " + std::strerror(errno));

  uint64_t size = bytes.size();
  if (size < 64 || bytes.compare(0, 2, "MZ") != 0) return unusable("is not a PE image");
  uint64_t pe = read32(bytes, 0x3C);
  if (!fits(pe, 4 + kCoffHeaderSize, size) || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return unusable("is not a PE image");
  }
  uint64_t coff = pe + 4;
  uint64_t optional = coff + kCoffHeaderSize;
  uint32_t sectionCount = read16(bytes, coff + 2), optionalSize = read16(bytes, coff + 16);
  if (read16(bytes, coff) != 0x8664 || optionalSize < kDirectories + 16 * 8 || !fits(optional, optionalSize, size) ||
      read16(bytes, optional) != 0x20B || read32(bytes, optional + kDirectoryCount) < 16) {
    return unusable("is not a 64-bit x86 image with the usual 16 data directories");
  }
  if (read32(bytes, optional + kSectionAlignment) != kPageSize || read32(bytes, optional + kFileAlignment) != kPageSize) {
    return unusable("does not have 4 KiB file and section alignment");
  }
  uint64_t sectionTable = optional + optionalSize;
  uint32_t headersSize = read32(bytes, optional + kSizeOfHeaders);
  // Room for every section header the executable has: the template's, and .rsrc and .reloc
  // when the template lacks them.
  if (headersSize > size || sectionTable + (uint64_t{sectionCount} + 2) * kSectionHeaderSize > headersSize) {
    return unusable("has no room for two more section headers");
  }

  LauncherTemplate result;
  std::optional<ImageSection> attached;
  uint64_t previousEnd = headersSize, previousVirtualEnd = 0;
  for (uint32_t i = 0; i < sectionCount; i++) {
    ImageSection section = readSection(bytes, sectionTable + kSectionHeaderSize * i);
    if (section.rawSize != 0 && (section.rawOffset < previousEnd || !fits(section.rawOffset, section.rawSize, size))) {
      return unusable("has a section '" + section.name + "' outside the file or out of order");
    }
    if (section.virtualAddress < previousVirtualEnd) {
      return unusable("has a section '" + section.name + "' out of address order");
    }
    if (section.rawSize != 0) previousEnd = uint64_t{section.rawOffset} + section.rawSize;
    previousVirtualEnd = virtualEnd(section);
    if (!attached) {
      if (section.name == kAttachedSectionName) attached = section;
      result.sections.push_back(section);
    } else if (section.name == kRelocationSectionName && !result.relocations) {
      result.relocations = section;
    } else if (section.name != kResourceSectionName) {
      return unusable("has a section '" + section.name + "' after " + kAttachedSectionName +
                      " (only the resources and the base relocations may follow it)");
    }
  }
  if (!attached) return unusable(std::string("has no ") + kAttachedSectionName + " section");
  if (attached->rawSize < kAttachedSectionDataOffset || attached->rawOffset % kPageSize != 0 ||
      read32(bytes, attached->rawOffset) != 0 || read32(bytes, attached->rawOffset + 4) != 0) {
    return unusable(std::string("does not hold an empty placeholder in ") + kAttachedSectionName);
  }
  if (attached->characteristics & 0xA0000000u) {  // executable or writable
    return unusable(std::string("has a writable or executable ") + kAttachedSectionName + " section");
  }
  // What the code addresses must stay where it is: every data directory but the resources,
  // the relocations and the signature (which a template must not have) lies before .braxel.
  for (uint32_t i = 0; i < 16; i++) {
    uint64_t entry = optional + kDirectories + 8 * uint64_t{i};
    uint64_t rva = read32(bytes, entry), length = read32(bytes, entry + 4);
    if (rva == 0 && length == 0) continue;
    if (i == kSecurityDirectory) return unusable("is signed (a template must not be)");
    if (i == kResourceDirectory) continue;
    if (i == kRelocationDirectory) {
      const std::optional<ImageSection>& reloc = result.relocations;
      if (!reloc || rva != reloc->virtualAddress || length > reloc->rawSize || length > reloc->virtualSize) {
        return unusable("has base relocations outside its .reloc section");
      }
      result.relocationsSize = static_cast<uint32_t>(length);
      continue;
    }
    if (rva + length > attached->virtualAddress) {
      return unusable("has data directory " + std::to_string(i) + " at or after " + kAttachedSectionName);
    }
  }
  // No base relocation may patch .braxel or what follows it: those bytes are braxel-pack's.
  if (result.relocations) {
    uint64_t block = result.relocations->rawOffset, end = block + result.relocationsSize;
    while (block + 8 <= end) {
      uint64_t page = read32(bytes, block), blockSize = read32(bytes, block + 4);
      if (blockSize < 8 || blockSize > end - block) return unusable("has damaged base relocations");
      if (page + kPageSize > attached->virtualAddress) {
        return unusable(std::string("has base relocations at or after ") + kAttachedSectionName);
      }
      block += blockSize;
    }
  } else if (result.relocationsSize != 0) {
    return unusable("has base relocations without a .reloc section");
  }
  result.path = path;
  result.optionalHeader = optional;
  result.sectionTable = sectionTable;
  result.headersSize = headersSize;
  result.bytes = std::move(bytes);
  *launcherTemplate = std::move(result);
  return std::nullopt;
}

PackResult writeExecutableFromTemplate(const LauncherTemplate& launcherTemplate, const fs::path& dataFile,
                                       const ResourceInputs& resources, const fs::path& output) {
  const std::string& source = launcherTemplate.bytes;
  std::string shownData = quotedHostName(dataFile.string());
  std::error_code code;
  uint64_t dataSize = fs::file_size(dataFile, code);
  if (code) return systemError("cannot read " + shownData + ": " + code.message());
  if (dataSize > kMaxAttachedDataInImage) {
    return refused(shownData + " holds " + std::to_string(dataSize) + " bytes; an executable can carry at most " +
                   std::to_string(kMaxAttachedDataInImage));
  }
  std::ifstream data(dataFile, std::ios::binary);
  if (!data) return systemError("cannot open " + shownData + ": " + std::strerror(errno));

  // The new layout: the template's sections up to .braxel unchanged, .braxel grown in place,
  // then the resources and the relocations at the next free page in the file and in memory.
  std::vector<ImageSection> sections = launcherTemplate.sections;
  ImageSection attached = sections.back();
  attached.virtualSize = static_cast<uint32_t>(kAttachedSectionDataOffset + dataSize);
  attached.rawSize = static_cast<uint32_t>(alignUp(attached.virtualSize, kPageSize));
  sections.back() = attached;
  ImageSection resourceSection;
  resourceSection.name = kResourceSectionName;
  resourceSection.virtualAddress = static_cast<uint32_t>(virtualEnd(attached));
  resourceSection.rawOffset = attached.rawOffset + attached.rawSize;
  resourceSection.characteristics = kInitializedData | kMemoryRead;
  std::string resourceBytes = buildResourceSection(resources, resourceSection.virtualAddress);
  resourceSection.virtualSize = static_cast<uint32_t>(resourceBytes.size());
  resourceSection.rawSize = static_cast<uint32_t>(alignUp(resourceBytes.size(), kPageSize));
  sections.push_back(resourceSection);
  std::string relocationBytes;
  if (launcherTemplate.relocations) {
    ImageSection relocations = *launcherTemplate.relocations;
    relocationBytes = source.substr(relocations.rawOffset, relocations.rawSize);
    relocations.virtualAddress = static_cast<uint32_t>(virtualEnd(resourceSection));
    relocations.rawOffset = resourceSection.rawOffset + resourceSection.rawSize;
    sections.push_back(relocations);
  }

  // The headers: the template's, with the new section table and the sizes and directories
  // that depend on it. The checksum is computed over the finished file and written last.
  const uint64_t optional = launcherTemplate.optionalHeader;
  std::string header = source.substr(0, launcherTemplate.headersSize);
  std::memset(header.data() + launcherTemplate.sectionTable, 0,
              launcherTemplate.headersSize - launcherTemplate.sectionTable);
  for (size_t i = 0; i < sections.size(); i++) {
    writeSectionHeader(&header, launcherTemplate.sectionTable + kSectionHeaderSize * i, sections[i]);
  }
  uint64_t pe = read32(source, 0x3C);
  header[pe + 4 + 2] = static_cast<char>(sections.size() & 0xFF);
  header[pe + 4 + 3] = static_cast<char>(sections.size() >> 8);
  // SizeOfInitializedData: the linker's count for the sections kept, less the template's
  // .braxel, .rsrc and .reloc, plus the new ones.
  uint64_t initialized = read32(source, optional + kSizeOfInitializedData);
  const uint32_t templateSectionCount = read16(source, pe + 4 + 2);
  for (size_t i = launcherTemplate.sections.size() - 1; i < templateSectionCount; i++) {
    ImageSection old = readSection(source, launcherTemplate.sectionTable + kSectionHeaderSize * i);
    if ((old.characteristics & kInitializedData) && initialized >= old.rawSize) initialized -= old.rawSize;
  }
  for (size_t i = launcherTemplate.sections.size() - 1; i < sections.size(); i++) {
    if (sections[i].characteristics & kInitializedData) initialized += sections[i].rawSize;
  }
  set32(&header, optional + kSizeOfInitializedData, static_cast<uint32_t>(initialized));
  set32(&header, optional + kSizeOfImage, static_cast<uint32_t>(virtualEnd(sections.back())));
  uint64_t directories = optional + kDirectories;
  set32(&header, directories + 8 * kResourceDirectory, resourceSection.virtualAddress);
  set32(&header, directories + 8 * kResourceDirectory + 4, resourceSection.virtualSize);
  set32(&header, directories + 8 * kRelocationDirectory,
        launcherTemplate.relocations ? sections.back().virtualAddress : 0);
  set32(&header, directories + 8 * kRelocationDirectory + 4, launcherTemplate.relocationsSize);
  const uint64_t checksumOffset = optional + kChecksumFieldInOptionalHeader;
  set32(&header, checksumOffset, 0);

  PendingOutput out;
  if (PackResult failure = out.create(output)) return failure;
  PeChecksum checksum;
  auto emit = [&out, &checksum](std::string_view bytes) -> PackResult {
    checksum.add(bytes);
    return out.write(bytes);
  };
  auto padding = [](uint64_t length) { return std::string(static_cast<size_t>(length), '\0'); };
  if (PackResult failure = emit(header)) return failure;
  if (PackResult failure = emit(std::string_view(source).substr(launcherTemplate.headersSize,
                                                                attached.rawOffset - launcherTemplate.headersSize))) {
    return failure;
  }
  std::string lengthField(kAttachedSectionDataOffset, '\0');
  for (int i = 0; i < 8; i++) lengthField[i] = static_cast<char>((dataSize >> (8 * i)) & 0xFF);
  if (PackResult failure = emit(lengthField)) return failure;
  std::string chunk(1 << 20, '\0');
  for (uint64_t copied = 0; copied < dataSize;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), dataSize - copied));
    data.read(chunk.data(), static_cast<std::streamsize>(want));
    if (data.gcount() != static_cast<std::streamsize>(want)) {
      return systemError(shownData + " changed while it was read");
    }
    if (PackResult failure = emit(std::string_view(chunk.data(), want))) return failure;
    copied += want;
  }
  if (PackResult failure = emit(padding(attached.rawSize - attached.virtualSize))) return failure;
  if (PackResult failure = emit(resourceBytes + padding(resourceSection.rawSize - resourceBytes.size()))) {
    return failure;
  }
  if (PackResult failure = emit(relocationBytes)) return failure;
  std::string checksumField(4, '\0');
  set32(&checksumField, 0, checksum.finish());
  if (PackResult failure = out.writeAt(checksumOffset, checksumField)) return failure;
  return out.commit(true /* executable */);
}
