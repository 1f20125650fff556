// The attached data: the byte layout that the packing tool writes and the launcher reads.
// This module has no system dependency; the launcher and the host tools read the format
// through the same code, so both accept and refuse exactly the same bytes. attached_encoder.h
// writes this layout.
//
//   offset 0                  AttachedDataHeader (16 bytes)
//   offset 16                 file table: FileTableEntry records back to back
//   16 + fileTableSize        compressed stream: one zstd frame with every file's contents
//   after the stream          padding and trailer that the launcher never reads
//
// All integers are little-endian and nothing is aligned.
#pragma once

#include <stdint.h>

#include "attached/byte_order.h"

inline constexpr uint64_t kAttachedHeaderSize = 16;
inline constexpr uint64_t kMaxFileTableSize = 0x10000000;  // 256 MiB
inline constexpr uint64_t kRecordFixedSize = 12;           // flags (4) and size (8)
inline constexpr uint32_t kMaxNameUnits = 4095;            // a name's UTF-16 units, terminator excluded
inline constexpr uint32_t kMaxFlagsValue = 7;

// The largest window the launcher decodes: it creates its zstd decoder with the library's
// default parameters, whose window limit is 2^27 bytes. braxel-pack declares no larger window
// and 'verify' refuses a frame that needs one.
inline constexpr int kLauncherWindowLog = 27;
inline constexpr uint64_t kLauncherWindowLimit = uint64_t{1} << kLauncherWindowLog;

// The bits of FileTableEntry::flags.
enum FileTableEntryFlags : uint32_t {
  FileTableEntryIgnoredBit = 1,  // carries no meaning: accepted and ignored
  SecondString = 2,              // a second string follows the name; never extracted
  LastEntry = 4,                 // the walk ends after this record
};

struct AttachedDataHeader {
  uint64_t fileTableSize;
  uint64_t compressedStreamSize;
};

// Where the reader stands in the file table. Positions are offsets from the first byte of
// the attached data, so the same cursor serves data in memory and data read from a file.
struct FileTableCursor {
  uint64_t compressedStreamSize;  // as read from the header
  uint64_t tableStart;            // first byte of the file table (16)
  uint64_t position;              // first byte of the next record to read
  uint64_t tableEnd;              // first byte after the table, also the stream's first byte
};

// One record of the file table. name points into the attached data (UTF-16LE, not aligned,
// not copied) and nameLength counts its units without the terminator.
struct FileTableEntry {
  uint32_t flags;
  uint64_t size;
  const uint8_t* name;
  uint32_t nameLength;
};

// Which rule a fault broke, for the host tools' messages. The launcher reports every fault
// with the same message.
enum class FormatFault {
  None,
  DataShorterThanHeader,  // fewer than 16 bytes in all
  TableBeyondData,        // fileTableSize larger than what follows the header
  TableTooLarge,          // fileTableSize above 256 MiB
  StreamBeyondData,       // compressedStreamSize larger than what follows the table
  RecordTruncated,        // fewer than 12 bytes left for a record
  FlagsInvalid,           // flags above 7
  NameUnterminated,       // the name's terminator lies outside the table
  NameTooLong,            // no terminator within 4,096 units
  NameEmpty,
  SecondStringUnterminated,
  SecondStringTooLong,
  SecondStringEmpty,
  TableNotConsumed,       // the walk ended before the end of the table
};

// A short English description of a fault, for the host tools.
const char* describeFormatFault(FormatFault fault);

// Applies the header rules to data[0, size) and sets up cursor. On a fault returns it and
// leaves cursor untouched.
FormatFault checkAttachedDataHeader(const uint8_t* data, uint64_t size, FileTableCursor* cursor);

// Applies the record rules to the record at cursor->position, fills entry and moves the
// cursor past the record. On a fault returns it and leaves cursor and entry untouched.
FormatFault readFileTableRecord(const uint8_t* data, FileTableCursor* cursor, FileTableEntry* entry);

// After the walk: the table must be consumed exactly to its end.
FormatFault checkFileTableConsumed(const FileTableCursor& cursor);

// The UTF-16 unit at index of entry's name.
uint16_t nameUnitAt(const FileTableEntry& entry, uint32_t index);
