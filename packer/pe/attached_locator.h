// Finding the attached data in a file that braxel-pack made: either a launcher executable,
// which carries it in its PE section ".braxel", or raw attached data as 'write' produces it.
// Pure code over bytes in memory, shared by the inspecting commands, their fuzzers and the
// toolchain link, which writes the image digest record right after the data.
#pragma once

#include <cstdint>
#include <string>

#include "packer/pack_failure.h"

struct AttachedLocation {
  bool executable = false;  // found in the ".braxel" section of a PE image
  uint64_t offset = 0;      // where the attached data starts in the file
  uint64_t size = 0;        // its length in bytes
  uint64_t sectionEnd = 0;  // executables: where the bytes of ".braxel" that the loader maps end
};

// Locates the attached data in file[0, fileSize). A file that starts with "MZ" and whose DOS
// header points to a PE signature is read as a PE image: its section table must name a
// ".braxel" section whose file bytes hold the data's length (8 bytes, little-endian), 8 zero
// bytes and then that many bytes of data. Any other file is raw attached data in its whole
// length. Every offset and length read from the file
// is checked against fileSize before use. A damaged executable is refused with what is
// wrong, in words for the user that follow the file's name.
PackResult locateAttachedData(const uint8_t* file, uint64_t fileSize, AttachedLocation* location);
