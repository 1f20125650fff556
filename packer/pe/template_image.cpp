#include "packer/pe/template_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "attached/byte_order.h"
#include "packer/host/output_file.h"
#include "packer/pack_failure.h"
#include "packer/pe/image_digest.h"
#include "packer/pe/pe_checksum.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPageSize = 0x1000;  // the file and section alignment templates must have
constexpr char kResourceSectionName[] = ".rsrc", kRelocationSectionName[] = ".reloc";

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The end of the addresses that a section takes in memory.
uint64_t virtualEnd(const PeSection& section) {
  return uint64_t{section.virtualAddress} + alignUp(std::max(section.virtualSize, section.rawSize), kPageSize);
}

// Everything about the executable that is known before a byte of it is written: its sections
// and its headers, as a linker lays an image out before it writes it.
struct ExecutableLayout {
  // The template's sections up to .braxel unchanged, .braxel grown in place, then the
  // resources and the relocations at the next free page in the file and in memory.
  std::vector<PeSection> sections;
  std::string resourceBytes;  // the contents of .rsrc, without the padding to its raw size
  PeHeaders headers;          // the template's, with the fields that follow from the sections
};

ExecutableLayout layOutExecutable(const LauncherTemplate& launcherTemplate, uint64_t dataSize,
                                  const ResourceInputs& resources) {
  ExecutableLayout layout;
  std::vector<PeSection>& sections = layout.sections;
  sections = launcherTemplate.sections;
  PeSection attached = sections.back();
  attached.virtualSize = static_cast<uint32_t>(kAttachedSectionDataOffset + dataSize + kImageDigestRecordSize);
  attached.rawSize = static_cast<uint32_t>(alignUp(attached.virtualSize, kPageSize));
  sections.back() = attached;

  PeSection resourceSection;
  resourceSection.name = kResourceSectionName;
  resourceSection.virtualAddress = static_cast<uint32_t>(virtualEnd(attached));
  resourceSection.rawOffset = attached.rawOffset + attached.rawSize;
  resourceSection.characteristics = kSectionInitializedData | kSectionRead;
  // The directory's data entries hold addresses, so the section's address comes first.
  layout.resourceBytes = buildResourceSection(resources, resourceSection.virtualAddress);
  resourceSection.virtualSize = static_cast<uint32_t>(layout.resourceBytes.size());
  resourceSection.rawSize = static_cast<uint32_t>(alignUp(layout.resourceBytes.size(), kPageSize));
  sections.push_back(resourceSection);
  if (launcherTemplate.relocations) {
    PeSection relocations = *launcherTemplate.relocations;
    relocations.virtualAddress = static_cast<uint32_t>(virtualEnd(resourceSection));
    relocations.rawOffset = resourceSection.rawOffset + resourceSection.rawSize;
    sections.push_back(relocations);
  }

  PeHeaders& headers = layout.headers;
  headers = launcherTemplate.headers;
  headers.numberOfSections = static_cast<uint16_t>(sections.size());
  uint64_t initialized = 0;
  for (const PeSection& section : sections) {
    if (section.characteristics & kSectionInitializedData) initialized += section.rawSize;
  }
  headers.sizeOfInitializedData = static_cast<uint32_t>(initialized);
  headers.sizeOfImage = static_cast<uint32_t>(virtualEnd(sections.back()));
  headers.dataDirectories[kResourceDirectory] = {resourceSection.virtualAddress, resourceSection.virtualSize};
  PeDataDirectory& relocationDirectory = headers.dataDirectories[kRelocationDirectory];
  relocationDirectory.address = launcherTemplate.relocations ? sections.back().virtualAddress : 0;
  // The checksum covers the whole file, the attached data included, which is streamed from its
  // file rather than held: it is summed while the file is written and its field written last.
  headers.checkSum = 0;
  return layout;
}

// The headers of the executable: the template's, with the section table and the fields of the
// layout.
std::string headerBytesOf(const LauncherTemplate& launcherTemplate, const ExecutableLayout& layout) {
  const PeHeaders& headers = launcherTemplate.headers;
  std::string bytes = launcherTemplate.bytes.substr(0, headers.sizeOfHeaders);
  std::memset(bytes.data() + headers.sectionTable, 0, headers.sizeOfHeaders - headers.sectionTable);
  for (size_t i = 0; i < layout.sections.size(); i++) {
    writeSectionHeader(layout.sections[i], headers.sectionTable + kSectionHeaderSize * i, &bytes);
  }
  writePeHeaders(layout.headers, &bytes);
  return bytes;
}

}  // namespace

PackResult loadLauncherTemplate(const fs::path& path, LauncherTemplate* launcherTemplate) {
  std::string name = "the launcher template " + inQuotes(path.string());
  auto unusable = [&name](const std::string& why) {
    return refused(name + " " + why + "; build or install the Windows tree again");
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return refused("cannot read " + name + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return systemError("cannot read " + name + ": " + std::strerror(errno));

  const ImageBytes image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  PeHeaders headers;
  if (readPeHeaders(image, &headers) != PeHeaderFault::None) return unusable("is not a PE image");
  if (headers.machine != kMachineX8664 || !headers.hasDataDirectory(kDataDirectoryCount - 1) ||
      !headers.holdsOptionalHeader(headers.sizeOfOptionalHeader) || headers.magic != kOptionalMagicPe32Plus) {
    return unusable("is not a 64-bit x86 image with the usual 16 data directories");
  }
  if (headers.sectionAlignment != kPageSize || headers.fileAlignment != kPageSize) {
    return unusable("does not have 4 KiB file and section alignment");
  }
  // Room for every section header the executable has: the template's, and .rsrc and .reloc
  // when the template lacks them.
  if (headers.sizeOfHeaders > image.size() ||
      headers.sectionTable + headers.sectionTableSize() + 2 * kSectionHeaderSize > headers.sizeOfHeaders) {
    return unusable("has no room for two more section headers");
  }

  LauncherTemplate result;
  std::optional<PeSection> attached;
  uint64_t previousEnd = headers.sizeOfHeaders, previousVirtualEnd = 0;
  for (uint32_t i = 0; i < headers.numberOfSections; i++) {
    PeSection section;
    (void)readSectionHeader(image, headers, i, &section);  // inside the headers: checked above
    if (section.rawSize != 0 && (section.rawOffset < previousEnd || !image.holds(section.rawOffset, section.rawSize))) {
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
  // The section's bytes lie in the file (checked above, as it is not empty).
  if (attached->rawSize < kAttachedSectionDataOffset || attached->rawOffset % kPageSize != 0 ||
      readLittleEndian64(bytes.data() + attached->rawOffset) != 0) {
    return unusable(std::string("does not hold an empty placeholder in ") + kAttachedSectionName);
  }
  if (attached->characteristics & (kSectionExecute | kSectionWrite)) {
    return unusable(std::string("has a writable or executable ") + kAttachedSectionName + " section");
  }
  // What the code addresses must stay where it is: every data directory but the resources,
  // the relocations and the signature (which a template must not have) lies before .braxel.
  for (uint32_t i = 0; i < kDataDirectoryCount; i++) {
    uint64_t rva = headers.dataDirectories[i].address, length = headers.dataDirectories[i].size;
    if (rva == 0 && length == 0) continue;
    if (i == kSecurityDirectory) return unusable("is signed (a template must not be)");
    if (i == kResourceDirectory) continue;
    if (i == kRelocationDirectory) {
      const std::optional<PeSection>& reloc = result.relocations;
      if (!reloc || rva != reloc->virtualAddress || length > reloc->rawSize || length > reloc->virtualSize) {
        return unusable("has base relocations outside its .reloc section");
      }
      continue;
    }
    if (rva + length > attached->virtualAddress) {
      return unusable("has data directory " + std::to_string(i) + " at or after " + kAttachedSectionName);
    }
  }
  // No base relocation may patch .braxel or what follows it: those bytes are braxel-pack's.
  // The blocks lie in the file: the directory lies within .reloc's bytes (checked above).
  if (result.relocations) {
    uint64_t block = result.relocations->rawOffset;
    const uint64_t end = block + headers.dataDirectories[kRelocationDirectory].size;
    while (block + kRelocationBlockHeaderSize <= end) {
      uint64_t page = readLittleEndian32(bytes.data() + block), blockSize = readLittleEndian32(bytes.data() + block + 4);
      if (blockSize < kRelocationBlockHeaderSize || blockSize > end - block) {
        return unusable("has damaged base relocations");
      }
      if (page + kPageSize > attached->virtualAddress) {
        return unusable(std::string("has base relocations at or after ") + kAttachedSectionName);
      }
      block += blockSize;
    }
  }
  result.path = path;
  result.headers = headers;
  result.bytes = std::move(bytes);
  *launcherTemplate = std::move(result);
  return std::nullopt;
}

PackResult writeExecutableFromTemplate(const LauncherTemplate& launcherTemplate, const fs::path& dataFile,
                                       uint64_t dataSize, const ResourceInputs& resources, const fs::path& output) {
  const std::string shownData = inQuotes(dataFile.string());
  std::ifstream data(dataFile, std::ios::binary);
  if (!data) return systemError("cannot open " + shownData + ": " + std::strerror(errno));

  // Lay out first, then write: the headers, the template's sections before .braxel as they
  // are, .braxel with the data, the resources and the relocations, each section padded to its
  // raw size.
  const ExecutableLayout layout = layOutExecutable(launcherTemplate, dataSize, resources);
  const std::string headers = headerBytesOf(launcherTemplate, layout);
  const std::string_view source = launcherTemplate.bytes;
  const PeSection& attached = layout.sections[launcherTemplate.sections.size() - 1];
  const PeSection& resourceSection = layout.sections[launcherTemplate.sections.size()];
  const uint64_t headersSize = launcherTemplate.headers.sizeOfHeaders;
  // Bounded before anything is written.
  if (layout.resourceBytes.size() > kMaxResourceSectionSize) {
    return refused("the icon, manifest and version information take " + std::to_string(layout.resourceBytes.size()) +
                   " bytes, more than the " + std::to_string(kMaxResourceSectionSize) +
                   " a launcher carries; give a smaller icon");
  }

  PendingOutput out;
  if (PackResult failure = out.create(output)) return failure;
  // The checksum and the image digest are taken while the file is written; the digest record,
  // which neither may see before it is known, goes in last.
  const uint64_t record = attached.rawOffset + kAttachedSectionDataOffset + dataSize;
  DigestExclusions exclusions;
  exclusions.checksum = launcherTemplate.headers.optionalHeader + kOptionalCheckSum;
  exclusions.securityEntry =
      launcherTemplate.headers.optionalHeader + kOptionalDataDirectories + kDataDirectorySize * kSecurityDirectory;
  exclusions.record = record;
  exclusions.hashedEnd = UINT64_MAX;
  PeChecksum checksum;
  ImageDigestStream digest(exclusions);
  auto emit = [&out, &checksum, &digest](std::string_view bytes) -> PackResult {
    checksum.add(bytes);
    digest.add(bytes);
    return out.write(bytes);
  };
  auto padding = [](uint64_t length) { return std::string(static_cast<size_t>(length), '\0'); };
  if (PackResult failure = emit(headers)) return failure;
  if (PackResult failure = emit(source.substr(headersSize, attached.rawOffset - headersSize))) return failure;
  std::string lengthField(kAttachedSectionDataOffset, '\0');
  writeLittleEndian64(lengthField.data(), dataSize);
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
  // Room for the record, taken by neither sum yet. It starts at an even offset and is of even
  // length, so summing it at the end pairs the same bytes into the checksum's 16-bit words.
  if (PackResult failure = out.write(std::string(kImageDigestRecordSize, '\0'))) return failure;
  digest.add(std::string(kImageDigestRecordSize, '\0'));
  if (PackResult failure = emit(padding(attached.rawSize - attached.virtualSize))) return failure;
  if (PackResult failure = emit(layout.resourceBytes + padding(resourceSection.rawSize - layout.resourceBytes.size()))) {
    return failure;
  }
  if (launcherTemplate.relocations) {
    const PeSection& relocations = *launcherTemplate.relocations;
    if (PackResult failure = emit(source.substr(relocations.rawOffset, relocations.rawSize))) return failure;
  }
  uint8_t imageDigest[kSha256DigestSize];
  digest.finish(imageDigest);
  const std::string recordBytes = imageDigestRecord(imageDigest);
  if (PackResult failure = out.writeAt(record, recordBytes)) return failure;
  checksum.add(recordBytes);
  std::string checksumField(4, '\0');
  writeLittleEndian32(checksumField.data(), checksum.finish());
  if (PackResult failure = out.writeAt(launcherTemplate.headers.optionalHeader + kOptionalCheckSum, checksumField)) {
    return failure;
  }
  return out.commit(true /* executable */);
}
