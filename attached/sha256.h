// SHA-256 (FIPS 180-4): the strong hash of a packed executable's own bytes and of a cache
// copy's files. Code over memory, with no allocation and no system call, so that the host
// tools and a launcher compute the same digest from the same bytes; on processors with the
// SHA extensions their instructions do the compression.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr size_t kSha256DigestSize = 32;

struct Sha256 {
  uint32_t state[8];
  uint64_t length;       // bytes taken so far
  uint8_t block[64];     // the bytes of the block under way
  size_t blockUsed;
};

void sha256Begin(Sha256* hash);
void sha256Add(Sha256* hash, const void* bytes, size_t size);
void sha256End(Sha256* hash, uint8_t digest[kSha256DigestSize]);

// The digest of bytes[0, size) in one call.
void sha256Of(const void* bytes, size_t size, uint8_t digest[kSha256DigestSize]);

// For tests: true makes every later call use the portable compression even where the
// processor has the SHA extensions; false lets the processor decide again.
void sha256UsePortableCode(bool portable);
