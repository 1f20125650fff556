// The digest of a launcher executable's own bytes, taken the way Authenticode takes it, so
// that signing the executable leaves it valid: every byte of the file in order but the image's
// checksum (4 bytes), the security data directory entry (8 bytes) and the certificate table a
// signer appends. braxel-pack stores such a SHA-256 digest right after the attached data in the
// ".braxel" section (the image digest record, which its own digest leaves out too), and
// 'verify' and 'extract' compare it, so that no byte changed anywhere in the image goes
// unseen. For a signed image they also compare the digest that the signature holds with the
// image's (Authenticode's own, the record counted in).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "attached/sha256.h"
#include "packer/pack_failure.h"

// The image digest record: a tag, then the SHA-256 digest. It follows the attached data in the
// ".braxel" section (the data's size is a multiple of 8, so the record starts at one too); a
// section whose bytes after the data do not start with the tag carries no record (an
// executable of an earlier braxel-pack).
inline constexpr char kImageDigestTag[8] = {'B', 'X', 'D', 'I', 'G', 'S', 'T', '1'};
inline constexpr uint64_t kImageDigestRecordSize = sizeof kImageDigestTag + kSha256DigestSize;

// The stretches of an image the digest leaves out, as file offsets.
struct DigestExclusions {
  uint64_t checksum = 0;       // the optional header's CheckSum field, 4 bytes
  uint64_t securityEntry = 0;  // the security (certificate table) data directory entry, 8 bytes
  uint64_t record = 0;         // the image digest record, kImageDigestRecordSize bytes; 0: none
  uint64_t hashedEnd = 0;      // where the certificate table starts, or the file's size
};

// Reads where the checksum and the security entry of the 64-bit image file[0, size) lie.
PackResult digestExclusionsOf(const uint8_t* file, uint64_t size, DigestExclusions* exclusions);

// The digest of an image given in pieces, in file order from its first byte: what lies in an
// excluded stretch or after hashedEnd is passed over.
class ImageDigestStream {
 public:
  explicit ImageDigestStream(const DigestExclusions& exclusions);
  void add(std::string_view bytes);
  void finish(uint8_t digest[kSha256DigestSize]);

 private:
  DigestExclusions exclusions_;
  uint64_t position_ = 0;
  Sha256 hash_;
};

// The record for digest: the tag, then the digest.
std::string imageDigestRecord(const uint8_t digest[kSha256DigestSize]);

// Writes the record into the image that a linker made at path from the attached-data object
// (pe/coff_object.h): the room for it right after the data in ".braxel" must be all zeros.
PackResult writeImageDigestRecord(const std::filesystem::path& path);

// What checkImageDigests found.
struct ImageDigestCheck {
  bool recorded = false;         // the image carries a record, and it matches
  std::string signedAlgorithm;   // signed images: the hash of the signed digest ("sha256", ...)
  bool signedDigestChecked = false;  // the signed digest was compared, and matches
};

// Checks the image file[0, size), whose attached data ends at dataEnd inside a section whose
// mapped bytes end at sectionEnd, and whose certificate table (if signed) starts at
// signatureOffset (0: not signed): the record after the data, when there is one, and the
// digest a signature holds, when it is SHA-256. A mismatch is a refusal.
PackResult checkImageDigests(const uint8_t* file, uint64_t size, uint64_t dataEnd, uint64_t sectionEnd,
                             uint64_t signatureOffset, ImageDigestCheck* check);

// The digest that an Authenticode signature (the PKCS#7 signed data of one certificate
// entry) holds for the image, and with which hash: SpcIndirectDataContent's DigestInfo.
struct SignedDigest {
  std::string algorithm;  // "sha256", "sha1", or "an unknown hash"
  std::string digest;     // its bytes
};

// Reads the DigestInfo of the SpcIndirectDataContent inside pkcs7[0, size). Refuses DER that
// does not have that shape, checking every length against what holds it.
PackResult readSignedDigest(const uint8_t* pkcs7, uint64_t size, SignedDigest* signedDigest);
