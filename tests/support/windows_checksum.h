// The checksum of a PE image as CheckSumMappedFile computes it, written out plainly, for the
// tests to hold braxel-pack's own (packer/pe/pe_checksum.h) and the images it writes against.
#pragma once

#include <cstdint>
#include <string>

// The image's 16-bit little-endian words (an odd last byte a word of its own) summed, the
// carries folded in at the end, the four bytes at field (as far as the image holds them)
// counted as zero, plus the image's length.
uint32_t windowsChecksum(std::string image, uint64_t field);
