#include "packer/pe/image_digest.h"

#include <algorithm>
#include <cstring>
#include <vector>

void imageDigestOf(const uint8_t* file, const DigestExclusions& exclusions, uint8_t digest[kSha256DigestSize]) {
  struct Gap {
    uint64_t offset, size;
  };
  std::vector<Gap> gaps = {{exclusions.checksum, 4}, {exclusions.securityEntry, 8}};
  if (exclusions.record != 0) gaps.push_back({exclusions.record, kImageDigestRecordSize});
  std::sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.offset < b.offset; });
  Sha256 hash;
  sha256Begin(&hash);
  uint64_t at = 0;
  for (const Gap& gap : gaps) {
    uint64_t end = std::min(gap.offset, exclusions.hashedEnd);
    if (end > at) sha256Add(&hash, file + at, static_cast<size_t>(end - at));
    at = std::max(at, std::min(gap.offset + gap.size, exclusions.hashedEnd));
  }
  if (exclusions.hashedEnd > at) sha256Add(&hash, file + at, static_cast<size_t>(exclusions.hashedEnd - at));
  sha256End(&hash, digest);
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
