#include "attached/attached_encoder.h"

#include "attached/byte_order.h"

static void appendUtf16(std::string* out, const std::u16string& text) {
  for (char16_t unit : text) {
    appendLittleEndian(out, unit, 2);
  }
  appendLittleEndian(out, 0, 2);
}

uint64_t fileTableRecordSize(uint64_t nameUnits) {
  return kRecordFixedSize + 2 * (nameUnits + 1);
}

std::string littleEndianBytes(uint64_t value, int byteCount) {
  std::string bytes;
  appendLittleEndian(&bytes, value, byteCount);
  return bytes;
}

std::string encodeAttachedDataHeader(const AttachedDataHeader& header) {
  std::string bytes;
  appendLittleEndian(&bytes, header.fileTableSize, 8);
  appendLittleEndian(&bytes, header.compressedStreamSize, 8);
  return bytes;
}

std::string encodeFileTable(const std::vector<TableRecord>& records) {
  std::string table;
  for (const TableRecord& record : records) {
    appendLittleEndian(&table, record.flags, 4);
    appendLittleEndian(&table, record.size, 8);
    appendUtf16(&table, record.name);
    if (record.flags & SecondString) {
      appendUtf16(&table, record.secondString);
    }
  }
  return table;
}

std::string attachedDataTail(uint64_t streamEnd) {
  std::string tail;
  // Rounds up to a multiple of 8: a streamEnd of 21 gives 24, so three zero bytes precede the
  // trailer; 24 stays 24 without padding.
  uint64_t trailerOffset = (streamEnd + 7) / 8 * 8;
  tail.append(trailerOffset - streamEnd, '\0');
  appendLittleEndian(&tail, trailerOffset, 8);
  return tail;
}

std::string assembleAttachedData(std::string_view table, std::string_view stream) {
  std::string data = encodeAttachedDataHeader({table.size(), stream.size()});
  data.append(table);
  data.append(stream);
  // The size is taken before appending, so it is the stream's end counted from the header's first
  // byte.
  data.append(attachedDataTail(data.size()));
  return data;
}
