#include "attached/attached_format.h"

uint16_t nameUnitAt(const FileTableEntry& entry, uint32_t index) {
  return readLittleEndian16(entry.name + 2 * static_cast<uint64_t>(index));
}

const char* describeFormatFault(FormatFault fault) {
  switch (fault) {
    case FormatFault::None: return "no fault";
    case FormatFault::DataShorterThanHeader: return "the data is shorter than its 16-byte header";
    case FormatFault::TableBeyondData: return "the file table size runs past the end of the data";
    case FormatFault::TableTooLarge: return "the file table is larger than 256 MiB";
    case FormatFault::StreamBeyondData: return "the compressed stream size runs past the end of the data";
    case FormatFault::RecordTruncated: return "a file table record is cut off (no record marked last?)";
    case FormatFault::FlagsInvalid: return "a file table record has flags above 7";
    case FormatFault::NameUnterminated: return "a file name runs past the end of the file table";
    case FormatFault::NameTooLong: return "a file name is longer than 4,095 UTF-16 units";
    case FormatFault::NameEmpty: return "a file name is empty";
    case FormatFault::SecondStringUnterminated: return "a second string runs past the end of the file table";
    case FormatFault::SecondStringTooLong: return "a second string is longer than 4,095 UTF-16 units";
    case FormatFault::SecondStringEmpty: return "a second string is empty";
    case FormatFault::TableNotConsumed: return "the file table has bytes after the record marked last";
  }
  return "unknown fault";
}

FormatFault checkAttachedDataHeader(const uint8_t* data, uint64_t size, FileTableCursor* cursor) {
  if (size < kAttachedHeaderSize) {
    return FormatFault::DataShorterThanHeader;
  }
  uint64_t fileTableSize = readLittleEndian64(data);
  uint64_t compressedStreamSize = readLittleEndian64(data + 8);
  uint64_t available = size - kAttachedHeaderSize;
  // Compared with what remains instead of adding 16 to fileTableSize, since that sum could wrap
  // for a size near the 64-bit limit and pass.
  if (fileTableSize > available) {
    return FormatFault::TableBeyondData;
  }
  if (fileTableSize > kMaxFileTableSize) {
    return FormatFault::TableTooLarge;
  }
  // Cannot wrap, as the table is known to fit. With 100 bytes in all, 84 follow the header; a
  // 60-byte table leaves at most 24 for the stream. A smaller stream passes, which leaves room for
  // padding and trailer.
  if (compressedStreamSize > available - fileTableSize) {
    return FormatFault::StreamBeyondData;
  }
  cursor->compressedStreamSize = compressedStreamSize;
  cursor->tableStart = kAttachedHeaderSize;
  cursor->position = kAttachedHeaderSize;
  cursor->tableEnd = kAttachedHeaderSize + fileTableSize;
  return FormatFault::None;
}

// Scans a UTF-16 string that starts offset bytes into a record with r bytes left in the
// table. Unit j must end within the table; the string ends at its first 0x0000 unit, which
// must come within 4,096 units, and must not be empty.
static FormatFault scanString(const uint8_t* record, uint64_t r, uint64_t offset, uint32_t* length,
                              FormatFault unterminated, FormatFault tooLong, FormatFault empty) {
  for (uint64_t j = 0;; j++) {
    // Units 0 to 4095 held no terminator. A name of 4,095 units passes, its terminator being unit
    // 4095. Testing this before the table's end reports an overlong string as too long even where
    // the table stops right here.
    if (j == kMaxNameUnits + 1) {
      return tooLong;
    }
    // The whole unit must fit before it is read. With offset 12 and r 16, units 0 and 1 end at 14
    // and 16 and are read; unit 2 would end at 18 and is refused.
    if (offset + 2 * (j + 1) > r) {
      return unterminated;
    }
    const uint8_t* unit = record + offset + 2 * j;
    // Both bytes must be zero: a unit such as 0x0100 has a zero low byte but does not end the
    // string.
    if (unit[0] == 0 && unit[1] == 0) {
      if (j == 0) {
        return empty;
      }
      *length = static_cast<uint32_t>(j);
      return FormatFault::None;
    }
  }
}

FormatFault readFileTableRecord(const uint8_t* data, FileTableCursor* cursor, FileTableEntry* entry) {
  // position never passes tableEnd, so r cannot wrap.
  uint64_t r = cursor->tableEnd - cursor->position;
  const uint8_t* record = data + cursor->position;
  if (r < kRecordFixedSize) {
    return FormatFault::RecordTruncated;
  }
  uint32_t flags = readLittleEndian32(record);
  if (flags > kMaxFlagsValue) {
    return FormatFault::FlagsInvalid;
  }
  uint32_t nameLength = 0;
  FormatFault fault = scanString(record, r, kRecordFixedSize, &nameLength, FormatFault::NameUnterminated,
                                 FormatFault::NameTooLong, FormatFault::NameEmpty);
  if (fault != FormatFault::None) {
    return fault;
  }
  // Also the offset of a second string, if there is one: a three-unit name gives 12 + 2 * 4 = 20.
  uint64_t recordLength = kRecordFixedSize + 2 * (static_cast<uint64_t>(nameLength) + 1);
  if (flags & SecondString) {
    uint32_t secondLength = 0;
    fault = scanString(record, r, recordLength, &secondLength, FormatFault::SecondStringUnterminated,
                       FormatFault::SecondStringTooLong, FormatFault::SecondStringEmpty);
    if (fault != FormatFault::None) {
      return fault;
    }
    // The second string is checked and measured only so the cursor can skip it; the entry does not
    // keep it.
    recordLength += 2 * (static_cast<uint64_t>(secondLength) + 1);
  }
  entry->flags = flags;
  entry->size = readLittleEndian64(record + 4);
  entry->name = record + kRecordFixedSize;
  entry->nameLength = nameLength;
  // Each scan found its terminator within r bytes, so recordLength is at most r and position stops
  // at tableEnd at the latest, which keeps the next call's subtraction valid.
  cursor->position += recordLength;
  return FormatFault::None;
}

FormatFault checkFileTableConsumed(const FileTableCursor& cursor) {
  return cursor.position == cursor.tableEnd ? FormatFault::None : FormatFault::TableNotConsumed;
}
