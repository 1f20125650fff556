// Writing the attached data: the layout of attached_format.h in the other direction.
// braxel-pack writes its output through these functions, and the tests and fuzzers build their
// inputs with them, so every input has the layout the packing tool really writes; a faulty
// input is encoded data with bytes or fields changed afterwards. Only the host tools and the
// tests link this file: the launcher reads the format and never writes it.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "attached/attached_format.h"

// One record of the file table as it will be written. secondString is written only when
// flags has the SecondString bit; the packing tool never sets it, tests do.
struct TableRecord {
  uint32_t flags = 0;
  uint64_t size = 0;
  std::u16string name;
  std::u16string secondString;
};

// The bytes a record without a second string takes in the table when its name has nameUnits
// UTF-16 units: the fixed fields, the name and its terminator.
uint64_t fileTableRecordSize(uint64_t nameUnits);

// value as byteCount (1 to 8) little-endian bytes.
std::string littleEndianBytes(uint64_t value, int byteCount);

// The 16-byte header holding header's two fields as they are, also sizes the reader refuses.
std::string encodeAttachedDataHeader(const AttachedDataHeader& header);

// The file table bytes: records back to back, names in UTF-16LE with their terminators. The
// flags are written as given, also values the reader refuses.
std::string encodeFileTable(const std::vector<TableRecord>& records);

// The padding and trailer that follow the stream when it ends at offset streamEnd: zero bytes
// up to a multiple of 8, then the 8-byte trailer whose value is its own offset.
std::string attachedDataTail(uint64_t streamEnd);

// Header, table and stream, then the padding and trailer.
std::string assembleAttachedData(std::string_view table, std::string_view stream);
