#include "packer/pe/image_digest.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "attached/byte_order.h"
#include "packer/pe/attached_locator.h"
#include "packer/pe/pe_headers.h"

PackResult digestExclusionsOf(const uint8_t* file, uint64_t size, DigestExclusions* exclusions) {
  const ImageBytes image(file, size);
  PeHeaders headers;
  if (readPeHeaders(image, &headers) != PeHeaderFault::None || headers.magic != kOptionalMagicPe32Plus ||
      !headers.hasDataDirectory(kSecurityDirectory) ||
      !headers.holdsOptionalHeader(kOptionalDataDirectories + kDataDirectorySize * (kSecurityDirectory + 1))) {
    return refused("is an executable whose headers are cut off");
  }
  exclusions->checksum = headers.optionalHeader + kOptionalCheckSum;
  exclusions->securityEntry = headers.optionalHeader + kOptionalDataDirectories + kDataDirectorySize * kSecurityDirectory;
  exclusions->hashedEnd = size;
  return std::nullopt;
}

ImageDigestStream::ImageDigestStream(const DigestExclusions& exclusions) : exclusions_(exclusions) {
  sha256Begin(&hash_);
}

void ImageDigestStream::add(std::string_view bytes) {
  const struct {
    uint64_t offset, size;
  } gaps[] = {{exclusions_.checksum, 4},
              {exclusions_.securityEntry, kDataDirectorySize},
              {exclusions_.record, exclusions_.record != 0 ? kImageDigestRecordSize : 0}};
  const uint64_t start = position_, end = position_ + bytes.size();
  position_ = end;
  // Hashes [start, end) but the gaps, which do not overlap; the pieces go in file order.
  uint64_t at = start;
  while (at < end && at < exclusions_.hashedEnd) {
    uint64_t stop = std::min(end, exclusions_.hashedEnd);
    bool inGap = false;
    for (const auto& gap : gaps) {
      if (gap.size == 0) continue;
      if (at >= gap.offset && at < gap.offset + gap.size) {
        at = std::min(stop, gap.offset + gap.size);
        inGap = true;
        break;
      }
      if (gap.offset > at) stop = std::min(stop, gap.offset);
    }
    if (inGap) continue;
    sha256Add(&hash_, bytes.data() + (at - start), static_cast<size_t>(stop - at));
    at = stop;
  }
}

void ImageDigestStream::finish(uint8_t digest[kSha256DigestSize]) { sha256End(&hash_, digest); }

std::string imageDigestRecord(const uint8_t digest[kSha256DigestSize]) {
  return std::string(kImageDigestTag, sizeof kImageDigestTag) +
         std::string(reinterpret_cast<const char*>(digest), kSha256DigestSize);
}

PackResult writeImageDigestRecord(const std::filesystem::path& path) {
  const std::string shown = inQuotes(path.string());
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file) return systemError("cannot read the linked " + shown);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(image.data());
  DigestExclusions exclusions;
  if (digestExclusionsOf(bytes, image.size(), &exclusions)) {
    return systemError("the linker made " + shown + " without the headers of a 64-bit image");
  }
  // The record's room follows the data in .braxel, all zeros (pe/coff_object.h).
  AttachedLocation location;
  if (locateAttachedData(bytes, image.size(), &location) || !location.executable ||
      location.sectionEnd - (location.offset + location.size) < kImageDigestRecordSize ||
      image.compare(location.offset + location.size, kImageDigestRecordSize,
                    std::string(kImageDigestRecordSize, '\0')) != 0) {
    return systemError("the linker made " + shown + " without room for the image digest after the attached data");
  }
  exclusions.record = location.offset + location.size;
  uint8_t digest[kSha256DigestSize];
  ImageDigestStream stream(exclusions);
  stream.add(image);
  stream.finish(digest);
  file.clear();
  file.seekp(static_cast<std::streamoff>(exclusions.record));
  const std::string recordBytes = imageDigestRecord(digest);
  file.write(recordBytes.data(), static_cast<std::streamsize>(recordBytes.size()));
  file.flush();
  if (!file) return systemError("cannot write the image digest into " + shown);
  return std::nullopt;
}

namespace {

std::string digestOf(const uint8_t* file, const DigestExclusions& exclusions) {
  ImageDigestStream stream(exclusions);
  stream.add(std::string_view(reinterpret_cast<const char*>(file), static_cast<size_t>(exclusions.hashedEnd)));
  uint8_t digest[kSha256DigestSize];
  stream.finish(digest);
  return std::string(reinterpret_cast<const char*>(digest), kSha256DigestSize);
}

}  // namespace

PackResult checkImageDigests(const uint8_t* file, uint64_t size, uint64_t dataEnd, uint64_t sectionEnd,
                             uint64_t signatureOffset, ImageDigestCheck* check) {
  *check = {};
  DigestExclusions exclusions;
  if (PackResult failure = digestExclusionsOf(file, size, &exclusions)) return failure;
  if (signatureOffset != 0) {
    exclusions.hashedEnd = signatureOffset;
    // The first certificate entry's signed data (readImageSignature checked the table's shape).
    // Its digest covers the record too, so a signed image is first compared with it: a change
    // after signing is named as such.
    uint64_t length = readLittleEndian32(file + signatureOffset);
    SignedDigest signedDigest;
    if (PackResult failure = readSignedDigest(file + signatureOffset + kCertificateHeaderSize,
                                              length - kCertificateHeaderSize, &signedDigest)) {
      return failure;
    }
    check->signedAlgorithm = signedDigest.algorithm;
    if (signedDigest.algorithm == "sha256") {
      if (digestOf(file, exclusions) != signedDigest.digest) {
        return refused("is a signed executable whose bytes do not match its signature (the file was changed after "
                       "signing)");
      }
      check->signedDigestChecked = true;
    }
  }
  // An executable of an earlier braxel-pack has no room after its data: its ".braxel" section
  // ends with the data. Room without the tag is a damaged record.
  if (dataEnd > sectionEnd || sectionEnd > size || sectionEnd - dataEnd < kImageDigestRecordSize) {
    return std::nullopt;
  }
  if (std::memcmp(file + dataEnd, kImageDigestTag, sizeof kImageDigestTag) != 0) {
    return refused("is an executable whose image digest record is damaged (the bytes after its attached data)");
  }
  DigestExclusions own = exclusions;
  own.record = dataEnd;
  if (digestOf(file, own) !=
      std::string(reinterpret_cast<const char*>(file + dataEnd + sizeof kImageDigestTag), kSha256DigestSize)) {
    return refused("is an executable whose bytes changed after it was packed: its image digest does not match");
  }
  check->recorded = true;
  return std::nullopt;
}

namespace {

// One DER element inside a buffer: its tag, and where its contents lie.
struct Element {
  uint8_t tag = 0;
  uint64_t contents = 0;  // offset of the contents
  uint64_t length = 0;
  uint64_t end() const { return contents + length; }
};

// Reads the element that starts at offset and must end by limit (definite lengths only, as
// DER has them).
bool readElement(const uint8_t* bytes, uint64_t offset, uint64_t limit, Element* element) {
  if (offset >= limit || limit - offset < 2) return false;
  element->tag = bytes[offset];
  uint64_t at = offset + 1;
  uint8_t first = bytes[at++];
  uint64_t length = first;
  if (first & 0x80) {
    unsigned count = first & 0x7F;
    if (count == 0 || count > 4 || limit - at < count) return false;
    length = 0;
    for (unsigned i = 0; i < count; i++) length = length << 8 | bytes[at++];
  }
  if (length > limit - at) return false;
  element->contents = at;
  element->length = length;
  return true;
}

// The n-th element (from 0) among the contents of parent.
bool childOf(const uint8_t* bytes, const Element& parent, int n, Element* child) {
  uint64_t at = parent.contents;
  for (int i = 0; i <= n; i++) {
    if (!readElement(bytes, at, parent.end(), child)) return false;
    at = child->end();
  }
  return true;
}

bool hasObjectIdentifier(const uint8_t* bytes, const Element& element, const std::string& der) {
  return element.tag == 0x06 && element.length == der.size() &&
         std::memcmp(bytes + element.contents, der.data(), der.size()) == 0;
}

const std::string kSignedDataOid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);        // 1.2.840.113549.1.7.2
const std::string kIndirectDataOid("\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04", 10);  // 1.3.6.1.4.1.311.2.1.4
const std::string kSha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);           // 2.16.840.1.101.3.4.2.1
const std::string kSha1Oid("\x2B\x0E\x03\x02\x1A", 5);                             // 1.3.14.3.2.26

}  // namespace

PackResult readSignedDigest(const uint8_t* pkcs7, uint64_t size, SignedDigest* signedDigest) {
  const PackFailure malformed = refused("is a signed executable whose signature is damaged: its PKCS#7 signed "
                                        "data does not hold an Authenticode digest");
  // ContentInfo { signedData OID, [0] { SignedData { version, digestAlgorithms,
  //   ContentInfo { SpcIndirectDataContent OID, [0] { SpcIndirectDataContent { data,
  //   DigestInfo { AlgorithmIdentifier { OID, ... }, OCTET STRING } } } } ... } } }
  Element contentInfo, type, explicitSigned, signedData, inner, innerType, explicitIndirect, indirect,
      digestInfo, algorithm, algorithmOid, digest;
  if (!readElement(pkcs7, 0, size, &contentInfo) || contentInfo.tag != 0x30) return malformed;
  if (!childOf(pkcs7, contentInfo, 0, &type) || !hasObjectIdentifier(pkcs7, type, kSignedDataOid)) return malformed;
  if (!childOf(pkcs7, contentInfo, 1, &explicitSigned) || explicitSigned.tag != 0xA0) return malformed;
  if (!childOf(pkcs7, explicitSigned, 0, &signedData) || signedData.tag != 0x30) return malformed;
  if (!childOf(pkcs7, signedData, 2, &inner) || inner.tag != 0x30) return malformed;
  if (!childOf(pkcs7, inner, 0, &innerType) || !hasObjectIdentifier(pkcs7, innerType, kIndirectDataOid)) {
    return malformed;
  }
  if (!childOf(pkcs7, inner, 1, &explicitIndirect) || explicitIndirect.tag != 0xA0) return malformed;
  if (!childOf(pkcs7, explicitIndirect, 0, &indirect) || indirect.tag != 0x30) return malformed;
  if (!childOf(pkcs7, indirect, 1, &digestInfo) || digestInfo.tag != 0x30) return malformed;
  if (!childOf(pkcs7, digestInfo, 0, &algorithm) || algorithm.tag != 0x30) return malformed;
  if (!childOf(pkcs7, algorithm, 0, &algorithmOid) || algorithmOid.tag != 0x06) return malformed;
  if (!childOf(pkcs7, digestInfo, 1, &digest) || digest.tag != 0x04) return malformed;
  if (hasObjectIdentifier(pkcs7, algorithmOid, kSha256Oid)) {
    signedDigest->algorithm = "sha256";
  } else if (hasObjectIdentifier(pkcs7, algorithmOid, kSha1Oid)) {
    signedDigest->algorithm = "sha1";
  } else {
    signedDigest->algorithm = "an unknown hash";
  }
  signedDigest->digest.assign(reinterpret_cast<const char*>(pkcs7 + digest.contents), digest.length);
  return std::nullopt;
}
