/*
 * Computes SHA-256 over input that arrives in pieces of any size. sha256Add passes whole 64-byte
 * blocks to compress and keeps the remainder in the hash until more bytes come; sha256End sends
 * the padding and the length the same way, then writes out the state. compress chooses between
 * portable code and processor instructions through one flag shared by all hashes. A hash must go
 * through sha256Begin first, and again before reuse, since sha256End leaves the padded state
 * behind.
 */
#include "attached/sha256.h"

#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// The order matters to both compressions: the portable one takes one constant a round, the other
// loads four neighbours at a time.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// bits must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
uint32_t rotateRight(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

void compressPortable(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  // Words are big-endian whatever the processor's order: bytes 61 62 63 80 (hex) become
  // 0x61626380. The casts come before the shifts because a byte of 0x80 or more, promoted to int,
  // would reach the sign bit.
  for (int i = 0; i < 16; i++) {
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  // Each further word needs those 16, 15, 7 and 2 places back, so w[16] comes from w[0], w[1],
  // w[9] and w[14]. The sums are meant to wrap at 32 bits.
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    // The variables move along from the last to the first, so that each is read before it is
    // overwritten; t1 and t2 already hold what the old values gave.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#if defined(__x86_64__)
// The same compression on the processor's SHA extensions, blocks at a time: some four times
// the speed of the code above, which matters where a start hashes hundreds of megabytes. The
// state is kept in the order the instructions want (ABEF and CDGH) while the blocks go by.
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithShaExtensions(uint32_t state[8], const uint8_t* blocks,
                                                                           size_t count) {
  // Reverses the bytes within each 32-bit lane, which makes big-endian words of the loaded input.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The register names list the lanes from highest to lowest, so state[0], a, sits in the lowest
  // lane of dcba. The loads are unaligned because the state is only aligned for uint32_t.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; count--, blocks += 64) {
    __m128i abefBefore = abef;
    __m128i cdghBefore = cdgh;
    __m128i words[4];  // the schedule's last sixteen words, four to a register
#pragma GCC unroll 16
    // Each group does four rounds. words is a ring: from group 4 on, words[group % 4] holds the
    // oldest four words, which the new ones replace.
    for (int group = 0; group < 16; group++) {
      __m128i w;
      if (group < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteOrder);
      } else {
        __m128i oldest = words[group % 4], next = words[(group + 1) % 4];
        __m128i older = words[(group + 2) % 4], newest = words[(group + 3) % 4];
        w = _mm_sha256msg1_epu32(oldest, next);
        // Adds the words seven places back: for group 4 older holds w[8..11] and newest w[12..15],
        // and the shift by one lane gives w[9..12].
        w = _mm_add_epi32(w, _mm_alignr_epi8(newest, older, 4));
        w = _mm_sha256msg2_epu32(w, newest);
      }
      words[group % 4] = w;
      __m128i sum = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
      // Each instruction does two rounds with the low two lanes of sum and returns the new ABEF;
      // the old ABEF becomes the new CDGH. The two variables therefore swap roles here and swap
      // back on the next line, whose shuffle brings the high two lanes down.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sum, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the reordering done before the loop, so that state is again a to h for the portable
  // code and sha256End.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool processorHasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Kept now because the next query overwrites c. The compression also uses SSSE3 and SSE4.1
  // instructions, so the SHA bit alone is not enough.
  bool ssse3AndSse41 = (c & bit_SSSE3) && (c & bit_SSE4_1);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3AndSse41 && (b & bit_SHA);
}

// Decided once, before the first block: -1 not yet, 0 the portable code, 1 the extensions.
// A race between two first callers writes the same answer twice.
volatile int g_useShaExtensions = -1;
#endif

void compress(uint32_t state[8], const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
  if (g_useShaExtensions < 0) g_useShaExtensions = processorHasShaExtensions() ? 1 : 0;
  if (g_useShaExtensions == 1) {
    compressWithShaExtensions(state, blocks, count);
    return;
  }
#endif
  for (; count > 0; count--, blocks += 64) compressPortable(state, blocks);
}

}  // namespace

void sha256UsePortableCode(bool portable) {
#if defined(__x86_64__)
  g_useShaExtensions = portable ? 0 : -1;
#else
  (void)portable;
#endif
}

void sha256Begin(Sha256* hash) {
  static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(hash->state, kInitial, sizeof kInitial);
  hash->length = 0;
  hash->blockUsed = 0;
}

void sha256Add(Sha256* hash, const void* bytes, size_t size) {
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  hash->length += size;
  // A block under way must be completed first to keep the bytes in order. With 60 bytes held and
  // 100 added, 4 complete the block, 64 are compressed straight from the caller's memory and 32
  // are kept.
  if (hash->blockUsed > 0) {
    size_t take = 64 - hash->blockUsed < size ? 64 - hash->blockUsed : size;
    memcpy(hash->block + hash->blockUsed, at, take);
    hash->blockUsed += take;
    at += take;
    size -= take;
    // Still short of a block: going on would reach the copy below, which writes from the block's
    // start. Past this function blockUsed is always below 64.
    if (hash->blockUsed < 64) return;
    compress(hash->state, hash->block, 1);
    hash->blockUsed = 0;
  }
  size_t whole = size / 64;
  if (whole > 0) compress(hash->state, at, whole);
  at += whole * 64;
  size -= whole * 64;
  memcpy(hash->block, at, size);
  hash->blockUsed = size;
}

void sha256End(Sha256* hash, uint8_t digest[kSha256DigestSize]) {
  // Taken before the padding, which sha256Add counts into length too.
  uint64_t bits = hash->length * 8;
  static const uint8_t kPadding[64] = {0x80};
  // Pads to 56 bytes past a block boundary, leaving 8 for the length: 3 bytes held take 53, 60
  // held take 60 and run into another block. The result is 1 to 64, so kPadding is long enough and
  // its 0x80 always goes in.
  size_t padding = hash->blockUsed < 56 ? 56 - hash->blockUsed : 120 - hash->blockUsed;
  sha256Add(hash, kPadding, padding);
  uint8_t lengthBytes[8];
  for (int i = 0; i < 8; i++) lengthBytes[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // Fills the last block exactly, so sha256Add compresses it and the state is final.
  sha256Add(hash, lengthBytes, 8);
  for (int i = 0; i < 8; i++) {
    digest[4 * i] = static_cast<uint8_t>(hash->state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(hash->state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(hash->state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(hash->state[i]);
  }
}

void sha256Of(const void* bytes, size_t size, uint8_t digest[kSha256DigestSize]) {
  Sha256 hash;
  sha256Begin(&hash);
  sha256Add(&hash, bytes, size);
  sha256End(&hash, digest);
}
