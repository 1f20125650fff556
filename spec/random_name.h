// The random part of the extraction directory's name, split into its pure steps so that each
// can be checked with exact values: the seed from a counter, an address and a process id, and
// the eleven characters a seed encodes to.
#pragma once

#include <stdint.h>

// 11 characters and the terminator.
inline constexpr uint64_t kRandomNameCapacity = 12;

// Folds the halves of counter and address and the process id into one 32-bit seed. A seed of
// 0 would keep the xorshift generator at 0 for ever, so it becomes 1.
uint32_t randomNameSeed(uint64_t counter, uint64_t address, uint32_t processId);

// Eight xorshift32 steps (13, 17, 5) from seed give eight bytes, the low byte of each state;
// they are written to name (kRandomNameCapacity characters) as unpadded base64url, 11
// characters and a terminator. A seed of 0 counts as 1.
void encodeRandomName(uint32_t seed, wchar_t* name);

// Fills name (kRandomNameCapacity characters) with a fresh random name: a seed from the
// performance counter, an address and the process id, encoded by encodeRandomName.
void generateRandomName(wchar_t* name);
