// The COFF object that carries attached data into a link by the mingw-w64 toolchain
// (--linker toolchain): for x86-64, one read-only section ".braxel" that holds the data's
// length, 8 zero bytes and the data (pe_layout.h), and the two symbols the launcher library
// refers to, braxelAttachedData and braxelAttachedDataSize.
#pragma once

#include <cstdint>
#include <filesystem>

#include "packer/pack_failure.h"

// Writes that object to objectFile for the first dataSize bytes of the attached data in
// dataFile (which the caller has checked to be at most kMaxAttachedDataInImage), unchanged.
// The same inputs give the same bytes. Every failure is a system error.
PackResult writeAttachedDataObject(const std::filesystem::path& dataFile, uint64_t dataSize,
                                   const std::filesystem::path& objectFile);
