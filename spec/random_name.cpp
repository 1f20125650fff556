#include "spec/random_name.h"

#include <windows.h>

namespace {

// base64url (RFC 4648, section 5), so that the name is safe in a file name.
constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kRandomBytes = 8;
constexpr int kRandomNameLength = 11;

}  // namespace

uint32_t randomNameSeed(uint64_t counter, uint64_t address, uint32_t processId) {
  uint32_t seed = static_cast<uint32_t>(counter >> 32) ^ static_cast<uint32_t>(counter) ^
                  static_cast<uint32_t>(address >> 32) ^ static_cast<uint32_t>(address) ^
                  processId;
  return seed != 0 ? seed : 1;
}

void encodeRandomName(uint32_t seed, wchar_t* name) {
  uint32_t x = seed != 0 ? seed : 1;
  // The eight bytes as one number, the first byte most significant.
  uint64_t bits = 0;
  for (int k = 0; k < kRandomBytes; k++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bits = (bits << 8) | (x & 0xFF);
  }
  // Ten full groups of six bits, then the last four bits followed by two zero bits.
  for (int i = 0; i < kRandomNameLength - 1; i++) {
    name[i] = kAlphabet[(bits >> (58 - 6 * i)) & 0x3F];
  }
  name[kRandomNameLength - 1] = kAlphabet[(bits & 0xF) << 2];
  name[kRandomNameLength] = L'\0';
}

void generateRandomName(wchar_t* name) {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // The counter's own address adds what address-space layout randomisation gives to the
  // counter, so that two launches in the same tick still differ.
  uint64_t address = reinterpret_cast<uintptr_t>(&counter);
  encodeRandomName(randomNameSeed(static_cast<uint64_t>(counter.QuadPart), address,
                                  GetCurrentProcessId()),
                   name);
}
