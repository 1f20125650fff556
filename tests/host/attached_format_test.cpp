// The header and record rules of the attached data, at their boundaries, on the reader that
// the launcher and the host tools share.
#include <gtest/gtest.h>

#include <string>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "tests/support/launcher_builder.h"

namespace {

// The pointer reaches into s and copies nothing, so callers keep the string in a local variable
// for as long as a cursor or entry is used.
const uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

struct HeaderCase {
  const char* what;
  uint64_t tableSize;
  uint64_t streamSize;
  uint64_t claimedSize;  // the attached data size the reader is told
  FormatFault expected;
};

TEST(AttachedFormatTest, HeaderRules) {
  // Only the 16 header bytes are read, so a large claimed size needs no large buffer.
  const uint64_t big = 0x10000000 + 16 + 100;
  // A claimed size of 26 leaves 10 bytes behind the header: a table of 10 fits and 11 does not,
  // and a table of 4 leaves 6 for the stream. In the last row 4 + (2^64 - 3) wraps to 1, so a
  // reader that simply added the sizes would accept it. UINT64_MAX breaks both table rules and
  // must be reported as TableBeyondData, which fixes the order of the two checks.
  const HeaderCase cases[] = {
      {"15 bytes", 0, 0, 15, FormatFault::DataShorterThanHeader},
      {"header alone", 0, 0, 16, FormatFault::None},
      {"table exactly fills", 10, 0, 26, FormatFault::None},
      {"table one over", 11, 0, 26, FormatFault::TableBeyondData},
      {"stream exactly fills", 4, 6, 26, FormatFault::None},
      {"stream one over", 4, 7, 26, FormatFault::StreamBeyondData},
      {"table at 256 MiB", 0x10000000, 0, big, FormatFault::None},
      {"table one over 256 MiB", 0x10000001, 0, big, FormatFault::TableTooLarge},
      {"table size near 2^64", UINT64_MAX, 0, big, FormatFault::TableBeyondData},
      {"stream size near 2^64", 4, UINT64_MAX - 2, big, FormatFault::StreamBeyondData},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = encodeAttachedDataHeader({c.tableSize, c.streamSize});
    FileTableCursor cursor = {};
    EXPECT_EQ(checkAttachedDataHeader(bytesOf(data), c.claimedSize, &cursor), c.expected);
    // The cursor is checked for accepted headers only; the test promises nothing about its content
    // after a fault.
    if (c.expected == FormatFault::None) {
      EXPECT_EQ(cursor.tableStart, 16u);
      EXPECT_EQ(cursor.position, 16u);
      EXPECT_EQ(cursor.tableEnd, 16u + c.tableSize);
      EXPECT_EQ(cursor.compressedStreamSize, c.streamSize);
    }
  }
}

// Reads every record of table and returns the first fault (None when the walk ends cleanly
// and the table is consumed), with the number of records read.
FormatFault walk(const std::string& table, int* recordsRead) {
  // The header states the table's real length and an empty stream, so that a fault in the result
  // comes from the records and not from the sizes.
  std::string data = encodeAttachedDataHeader({table.size(), 0}) + table;
  FileTableCursor cursor = {};
  FormatFault fault = checkAttachedDataHeader(bytesOf(data), data.size(), &cursor);
  *recordsRead = 0;
  // As the launcher walks: an empty table reads no record, any other is read until the
  // record marked last.
  while (fault == FormatFault::None && cursor.tableEnd != cursor.tableStart) {
    FileTableEntry entry = {};
    fault = readFileTableRecord(bytesOf(data), &cursor, &entry);
    // Leaving before the count goes up keeps a faulty record out of recordsRead: 0 means that the
    // first record failed.
    if (fault != FormatFault::None) break;
    (*recordsRead)++;
    if (entry.flags & LastEntry) {
      // Bytes behind the record marked last are a fault of their own. Without such a mark the loop
      // reads on at the table's end, where no fixed part is left, and gets RecordTruncated.
      fault = checkFileTableConsumed(cursor);
      break;
    }
  }
  return fault;
}

TableRecord record(uint32_t flags, std::u16string name, std::u16string second = u"") {
  TableRecord r;
  // The flags are taken as given, so a record with a second string needs both SecondString here
  // and the text in second.
  r.flags = flags;
  r.size = 1;
  r.name = std::move(name);
  r.secondString = std::move(second);
  return r;
}

struct RecordCase {
  const char* what;
  std::string table;
  FormatFault expected;
  int records;
};

TEST(AttachedFormatTest, RecordRules) {
  // The longest name the reader accepts and the first one it refuses.
  std::u16string name4095(4095, u'n');
  std::u16string name4096(4096, u'n');
  std::string twoRecords = encodeFileTable({record(0, u"a"), record(LastEntry, u"b")});
  // This table has 16 bytes: 12 fixed, 2 for the name's single unit and 2 for its terminator. Cut
  // to 11 bytes it lacks part of the fixed fields; cut by one byte it ends in half a terminator.
  std::string good = encodeFileTable({record(LastEntry, u"a")});
  // In the row with the unterminated second string, 12 + 4 bytes cover the fixed part and the
  // name, and the 3 bytes after them hold the unit s and half of its terminator.
  const RecordCase cases[] = {
      {"one last record", good, FormatFault::None, 1},
      {"flags 1 is like 0", encodeFileTable({record(FileTableEntryIgnoredBit, u"a"), record(LastEntry, u"b")}),
       FormatFault::None, 2},
      {"flags 5 is like 4", encodeFileTable({record(FileTableEntryIgnoredBit | LastEntry, u"a")}), FormatFault::None,
       1},
      {"flags 8", encodeFileTable({record(kMaxFlagsValue + 1, u"a")}), FormatFault::FlagsInvalid, 0},
      {"11 bytes left", good.substr(0, kRecordFixedSize - 1), FormatFault::RecordTruncated, 0},
      {"name of 4,095 units", encodeFileTable({record(LastEntry, name4095)}), FormatFault::None, 1},
      {"name of 4,096 units", encodeFileTable({record(LastEntry, name4096)}), FormatFault::NameTooLong, 0},
      {"empty name", encodeFileTable({record(LastEntry, u"")}), FormatFault::NameEmpty, 0},
      {"terminator past the table", good.substr(0, good.size() - 1), FormatFault::NameUnterminated, 0},
      {"second string of 1 unit", encodeFileTable({record(LastEntry | SecondString, u"a", u"s")}),
       FormatFault::None, 1},
      {"empty second string", encodeFileTable({record(LastEntry | SecondString, u"a", u"")}),
       FormatFault::SecondStringEmpty, 0},
      {"second string unterminated",
       encodeFileTable({record(LastEntry | SecondString, u"a", u"s")}).substr(0, kRecordFixedSize + 4 + 3),
       FormatFault::SecondStringUnterminated, 0},
      {"no record marked last", encodeFileTable({record(0, u"a"), record(0, u"b")}),
       FormatFault::RecordTruncated, 2},
      {"last marked before the end", encodeFileTable({record(LastEntry, u"a"), record(LastEntry, u"b")}),
       FormatFault::TableNotConsumed, 1},
      {"two records", twoRecords, FormatFault::None, 2},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    // No row expects -1, so a walk that failed to set the count could not pass unnoticed.
    int records = -1;
    EXPECT_EQ(walk(c.table, &records), c.expected);
    EXPECT_EQ(records, c.records);
  }
}

TEST(AttachedFormatTest, RecordFieldsAreReadInPlace) {
  TableRecord first = record(0, u"dir\\quorbist.dll");
  // A size above 2^24 needs four bytes, so reading fewer would change the value.
  first.size = 96844800;
  std::string table = encodeFileTable({first, record(LastEntry | SecondString, u"b", u"xyz")});
  std::string data = encodeAttachedDataHeader({table.size(), 0}) + table;
  FileTableCursor cursor = {};
  ASSERT_EQ(checkAttachedDataHeader(bytesOf(data), data.size(), &cursor), FormatFault::None);
  FileTableEntry entry = {};
  ASSERT_EQ(readFileTableRecord(bytesOf(data), &cursor, &entry), FormatFault::None);
  EXPECT_EQ(entry.flags, 0u);
  EXPECT_EQ(entry.size, 96844800u);
  EXPECT_EQ(entry.nameLength, 16u);
  // The name is a pointer into the data itself, 16 header bytes and 12 fixed bytes from its start,
  // so an entry is valid only while data is.
  EXPECT_EQ(entry.name, bytesOf(data) + 16 + 12);
  EXPECT_EQ(nameUnitAt(entry, 3), u'\\');
  // The 16 units and their terminator take 34 bytes, which puts the second record at offset 62.
  EXPECT_EQ(cursor.position, 16u + 12 + 2 * 17);
  // The same cursor goes on from the first record's end, so the order of the two reads matters.
  ASSERT_EQ(readFileTableRecord(bytesOf(data), &cursor, &entry), FormatFault::None);
  EXPECT_EQ(entry.nameLength, 1u);
  // The second string is stepped over.
  EXPECT_EQ(cursor.position, cursor.tableEnd);
}

TEST(AttachedFormatTest, WriterAddsPaddingAndSelfPointingTrailer) {
  // The sizes lie on both sides of a multiple of 8. With 1 stream byte the content ends at 17,
  // padding takes it to 24, and the 8-byte trailer makes 32 in all.
  for (size_t streamSize : {0, 1, 7, 8, 9}) {
    std::string data = assembleAttachedData("", std::string(streamSize, 'z'));
    EXPECT_EQ(data.size() % 8, 0u);
    uint64_t trailer = readLittleEndian64(bytesOf(data) + data.size() - 8);
    // The trailer holds its own offset from the start of the attached data.
    EXPECT_EQ(trailer, data.size() - 8);
    // What remains after header, stream and trailer is the padding. The subtraction is unsigned,
    // so data that is too short wraps to a huge number and fails here too.
    EXPECT_LE(data.size() - 8 - 16 - streamSize, 7u);
  }
}

}  // namespace
