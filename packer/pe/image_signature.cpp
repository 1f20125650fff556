#include "packer/pe/image_signature.h"

#include <string_view>

#include "attached/byte_order.h"
#include "packer/pe/pe_checksum.h"
#include "packer/pe/pe_headers.h"

PackResult readImageSignature(const uint8_t* file, uint64_t fileSize, ImageSignature* signature) {
  *signature = {};
  const ImageBytes image(file, fileSize);
  PeHeaders headers;
  if (readPeHeaders(image, &headers) != PeHeaderFault::None) {
    return refused("is an executable whose headers are cut off");
  }
  // A 32-bit image or one without a security directory cannot carry our launcher's signature.
  if (!headers.hasDataDirectory(kSecurityDirectory) || !headers.holdsOptionalHeader(headers.sizeOfOptionalHeader) ||
      headers.magic != kOptionalMagicPe32Plus) {
    return std::nullopt;
  }
  const uint64_t tableOffset = headers.dataDirectories[kSecurityDirectory].address;
  const uint64_t tableSize = headers.dataDirectories[kSecurityDirectory].size;
  if (tableOffset == 0 && tableSize == 0) return std::nullopt;

  const std::string broken = "is a signed executable whose signature is damaged: ";
  if (!image.holds(tableOffset, tableSize) || tableOffset + tableSize != fileSize) {
    return refused(broken + "its certificate table does not end the file (a cut or extended copy)");
  }
  if (tableOffset % kCertificateAlignment != 0 || tableSize < kCertificateHeaderSize) {
    return refused(broken + "its certificate table is misplaced or too short");
  }
  if (!image.holds(headers.sectionTable, headers.sectionTableSize())) {
    return refused("is an executable whose section table runs past the end of the file");
  }
  for (uint64_t i = 0; i < headers.numberOfSections; i++) {
    PeSection section;
    (void)readSectionHeader(image, headers, i, &section);  // inside the file: checked above
    if (uint64_t{section.rawOffset} + section.rawSize > tableOffset) {
      return refused(broken + "its certificate table overlaps a section");
    }
  }
  for (uint64_t entry = tableOffset; entry < fileSize;) {
    if (!image.holds(entry, kCertificateHeaderSize)) return refused(broken + "a certificate entry is cut off");
    uint64_t length = readLittleEndian32(file + entry);
    if (length < kCertificateHeaderSize || !image.holds(entry, length) ||
        readLittleEndian16(file + entry + kCertificateRevision) != kCertificateRevision2 ||
        readLittleEndian16(file + entry + kCertificateType) != kCertificateTypePkcs7) {
      return refused(broken + "a certificate entry is not PKCS#7 signed data of revision 2.0");
    }
    entry += (length + kCertificateAlignment - 1) / kCertificateAlignment * kCertificateAlignment;
  }
  const uint64_t checksumOffset = headers.optionalHeader + kOptionalCheckSum;
  const uint32_t computed =
      peChecksumOf(std::string_view(reinterpret_cast<const char*>(file), static_cast<size_t>(fileSize)), checksumOffset);
  if (headers.checkSum != computed) {
    return refused(broken + "the image's checksum does not match its bytes (the file was changed after signing)");
  }
  signature->present = true;
  signature->offset = tableOffset;
  signature->size = tableSize;
  return std::nullopt;
}

std::string signatureDescription(const ImageSignature& signature) {
  return "signed (Authenticode, " + std::to_string(signature.size) + " bytes of certificates)";
}
