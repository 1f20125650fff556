// The checksum in a PE image's optional header, the one Windows checks for drivers and for
// signed images and that CheckSumMappedFile computes: the file's 16-bit little-endian words
// summed with the carry folded back in, the checksum field itself counted as zero, plus the
// file's length. The field lies at kOptionalCheckSum in the optional header (pe_layout.h).
#pragma once

#include <cstdint>
#include <string_view>

// Sums a file given in pieces, in order. The pieces may have any lengths; the caller passes
// the checksum field's four bytes as zeros.
class PeChecksum {
 public:
  void add(std::string_view bytes);
  // The checksum of everything added so far.
  uint32_t finish() const;

 private:
  uint64_t sum_ = 0;       // folded to 16 bits after every word
  uint64_t length_ = 0;
  bool odd_ = false;       // a piece ended inside a word: pending_ holds its low byte
  uint8_t pending_ = 0;
};

// The checksum of a whole image in memory, with the field at checksumOffset counted as zero.
uint32_t peChecksumOf(std::string_view image, uint64_t checksumOffset);
