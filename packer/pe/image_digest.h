// The digest of a launcher executable's own bytes, taken the way Authenticode takes it, so
// that signing the executable leaves it valid: every byte of the file in order but the image's
// checksum (4 bytes), the security data directory entry (8 bytes) and the certificate table a
// signer appends. braxel-pack stores such a SHA-256 digest behind the attached data in the
// ".braxel" section (an image digest record, which the digest leaves out in turn) and 'verify'
// compares it, so no changed byte anywhere in the image goes unseen; for a signed image the
// same digest is what the signature holds.
#pragma once

#include <cstdint>
#include <string>

#include "attached/sha256.h"
#include "packer/pack_failure.h"

// The stretches of an image the digest leaves out, as file offsets.
struct DigestExclusions {
  uint64_t checksum = 0;         // the optional header's CheckSum field, 4 bytes
  uint64_t securityEntry = 0;    // the security (certificate table) data directory entry, 8 bytes
  uint64_t hashedEnd = 0;        // where the certificate table starts, or the file's size
  uint64_t record = 0;           // the image digest record (0: none), kImageDigestRecordSize bytes
};

// The image digest record: a tag, then the SHA-256 digest of the image. It follows the
// attached data in the ".braxel" section (the data's size is a multiple of 8, so it starts at
// one too); a section whose bytes after the data are not this tag carries no record (an
// executable made by an earlier braxel-pack).
inline constexpr char kImageDigestTag[8] = {'B', 'X', 'D', 'I', 'G', 'S', 'T', '1'};
inline constexpr uint64_t kImageDigestRecordSize = 8 + kSha256DigestSize;

// The SHA-256 digest of file[0, exclusions.hashedEnd) without the excluded stretches.
void imageDigestOf(const uint8_t* file, const DigestExclusions& exclusions, uint8_t digest[kSha256DigestSize]);

// The digest that an Authenticode signature (the PKCS#7 signed data of one certificate
// entry) holds for the image, and with which hash: SpcIndirectDataContent's DigestInfo.
struct SignedDigest {
  std::string algorithm;  // "sha256", "sha1", ... or the algorithm's object identifier
  std::string digest;     // its bytes
};

// Reads the DigestInfo of the SpcIndirectDataContent inside pkcs7[0, size). Refuses DER that
// does not have that shape, checking every length against what holds it.
PackResult readSignedDigest(const uint8_t* pkcs7, uint64_t size, SignedDigest* signedDigest);
