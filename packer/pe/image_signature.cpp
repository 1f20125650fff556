#include "packer/pe/image_signature.h"

#include <string_view>

#include "packer/pe/pe_checksum.h"

namespace {

constexpr uint64_t kCoffHeaderSize = 20, kSectionHeaderSize = 40;
constexpr uint64_t kSecurityDirectoryEntry = 112 + 4 * 8;  // data directory 4 in a PE32+ optional header
constexpr uint64_t kCertificateHeaderSize = 8;
constexpr uint32_t kCertificateRevision2 = 0x0200, kCertificateTypePkcs7 = 0x0002;

uint32_t read16(const uint8_t* bytes) { return bytes[0] | static_cast<uint32_t>(bytes[1]) << 8; }
uint32_t read32(const uint8_t* bytes) { return read16(bytes) | read16(bytes + 2) << 16; }

bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace

std::string readImageSignature(const uint8_t* file, uint64_t fileSize, ImageSignature* signature) {
  *signature = {};
  const std::string damaged = "is an executable whose headers are cut off";
  if (fileSize < 64) return damaged;
  uint64_t pe = read32(file + 0x3C);
  if (!fits(pe, 4 + kCoffHeaderSize, fileSize)) return damaged;
  uint64_t optional = pe + 4 + kCoffHeaderSize;
  uint64_t optionalSize = read16(file + pe + 4 + 16);
  uint64_t sectionCount = read16(file + pe + 4 + 2);
  // A 32-bit image or one without a security directory cannot carry our launcher's signature.
  if (optionalSize < kSecurityDirectoryEntry + 8 || !fits(optional, optionalSize, fileSize) ||
      read16(file + optional) != 0x20B || read32(file + optional + 108) <= 4) {
    return {};
  }
  uint64_t tableOffset = read32(file + optional + kSecurityDirectoryEntry);
  uint64_t tableSize = read32(file + optional + kSecurityDirectoryEntry + 4);
  if (tableOffset == 0 && tableSize == 0) return {};

  const std::string broken = "is a signed executable whose signature is damaged: ";
  if (!fits(tableOffset, tableSize, fileSize) || tableOffset + tableSize != fileSize) {
    return broken + "its certificate table does not end the file (a cut or extended copy)";
  }
  if (tableOffset % 8 != 0 || tableSize < kCertificateHeaderSize) {
    return broken + "its certificate table is misplaced or too short";
  }
  uint64_t sectionTable = optional + optionalSize;
  if (!fits(sectionTable, sectionCount * kSectionHeaderSize, fileSize)) {
    return "is an executable whose section table runs past the end of the file";
  }
  for (uint64_t i = 0; i < sectionCount; i++) {
    const uint8_t* section = file + sectionTable + i * kSectionHeaderSize;
    if (uint64_t{read32(section + 20)} + read32(section + 16) > tableOffset) {
      return broken + "its certificate table overlaps a section";
    }
  }
  for (uint64_t entry = tableOffset; entry < fileSize;) {
    if (!fits(entry, kCertificateHeaderSize, fileSize)) return broken + "a certificate entry is cut off";
    uint64_t length = read32(file + entry);
    if (length < kCertificateHeaderSize || !fits(entry, length, fileSize) ||
        read16(file + entry + 4) != kCertificateRevision2 || read16(file + entry + 6) != kCertificateTypePkcs7) {
      return broken + "a certificate entry is not PKCS#7 signed data of revision 2.0";
    }
    entry += (length + 7) / 8 * 8;
  }
  uint64_t checksumOffset = optional + kChecksumFieldInOptionalHeader;
  uint32_t stored = read32(file + checksumOffset);
  uint32_t computed =
      peChecksumOf(std::string_view(reinterpret_cast<const char*>(file), static_cast<size_t>(fileSize)), checksumOffset);
  if (stored != computed) {
    return broken + "the image's checksum does not match its bytes (the file was changed after signing)";
  }
  signature->present = true;
  signature->offset = tableOffset;
  signature->size = tableSize;
  return {};
}

std::string signatureDescription(const ImageSignature& signature) {
  return "signed (Authenticode, " + std::to_string(signature.size) + " bytes of certificates)";
}
