// SHA-256 gives the published digests of the standard's test messages, and the same digest
// whatever pieces the bytes arrive in (block boundaries, the padding's two cases), with the
// processor's SHA extensions where it has them and with the portable code.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "attached/sha256.h"

namespace {

std::string hexOf(const uint8_t* digest) {
  std::string hex;
  char two[3];
  for (size_t i = 0; i < kSha256DigestSize; i++) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string digestOf(const std::string& bytes) {
  uint8_t digest[kSha256DigestSize];
  sha256Of(bytes.data(), bytes.size(), digest);
  return hexOf(digest);
}

// Each test runs once on whatever the processor offers and once on the portable code.
class Sha256Test : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { sha256UsePortableCode(GetParam()); }
  void TearDown() override { sha256UsePortableCode(false); }
};

INSTANTIATE_TEST_SUITE_P(BothCompressions, Sha256Test, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Portable" : "AsProcessorOffers"; });

TEST_P(Sha256Test, PublishedDigestsOfTheTestMessages) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(digestOf(c.message), c.digest) << c.message.size() << " bytes";
}

TEST_P(Sha256Test, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  std::mt19937 random(7);
  for (size_t size : {55, 56, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string whole = digestOf(bytes);
    for (size_t piece : {1, 3, 63, 64, 65, 200}) {
      Sha256 hash;
      sha256Begin(&hash);
      for (size_t at = 0; at < size; at += piece) sha256Add(&hash, bytes.data() + at, std::min(piece, size - at));
      uint8_t digest[kSha256DigestSize];
      sha256End(&hash, digest);
      EXPECT_EQ(hexOf(digest), whole) << size << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
