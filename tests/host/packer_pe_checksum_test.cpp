// The PE checksum (packer/pe/pe_checksum.h) against the sum written out plainly
// (tests/support/windows_checksum.h): over whole images and over the same bytes handed over
// in pieces of every kind of length, with the field anywhere, also at or past the end of the
// file, and with enough 0xFF words that the carries fold many times.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "packer/pe/pe_checksum.h"
#include "tests/support/windows_checksum.h"

namespace {

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

}  // namespace

TEST(PackerPeChecksumTest, WholeImagesSumAsWrittenOut) {
  const struct {
    const char* title;
    std::string image;
    uint64_t field;
  } cases[] = {
      {"empty", "", 0},
      {"one byte", "\x7F", 64},
      {"the field at the start", randomBytes(4096, 1), 0},
      {"the usual field, even length", randomBytes(4096, 2), 0x80 + 24 + 64},
      {"odd length", randomBytes(4097, 3), 0xD8},
      {"the field ending the file", randomBytes(1000, 4), 996},
      {"the field cut by the end of the file", randomBytes(1001, 5), 999},
      {"the field past the end", randomBytes(1000, 6), 5000},
      {"every word 0xFFFF: the carries fold on every word", std::string(300001, '\xFF'), 0xD8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(peChecksumOf(c.image, c.field), windowsChecksum(c.image, c.field));
  }
}

// The writer sums the executable in the pieces it writes: headers, sections and attached data
// of any length, odd ones too. Every way of cutting gives the sum of the whole.
TEST(PackerPeChecksumTest, PiecesSumAsTheWhole) {
  std::string image = randomBytes(70001, 7) + std::string(70001, '\xFF');
  const uint64_t field = 0xD8;
  const uint32_t whole = peChecksumOf(image, field);
  for (int i = 0; i < 4; i++) image[field + i] = 0;  // the writer hands the field over as zeros
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, size_t{65537}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    PeChecksum checksum;
    for (size_t at = 0; at < image.size(); at += piece) checksum.add(std::string_view(image).substr(at, piece));
    EXPECT_EQ(checksum.finish(), whole);
  }
  // Uneven pieces, empty ones among them.
  PeChecksum checksum;
  std::mt19937 generator(8);
  for (size_t at = 0; at < image.size();) {
    size_t piece = generator() % 9;
    checksum.add(std::string_view(image).substr(at, piece));
    at += piece;
  }
  EXPECT_EQ(checksum.finish(), whole);
}
