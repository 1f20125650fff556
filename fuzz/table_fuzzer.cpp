// Fuzzes the file table that 'braxel-pack extract' trusts with file names: the input is a
// file table, and the fuzzer wraps it into attached data whose stream decodes to exactly the
// bytes the table's sizes ask for (when they are few), so that the names, and not a damaged
// stream, decide what is written. Nothing may land outside the target directory.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "fuzz/extract_check.h"

namespace {

constexpr uint64_t kMaxContent = 1 << 16;

// The sum of the sizes of the records up to the one marked last, when the table reads that
// far and the sum stays small; else 0.
uint64_t contentSizeOf(const std::string& table) {
  std::string data = encodeAttachedDataHeader({table.size(), 0}) + table;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  FileTableCursor cursor;
  if (checkAttachedDataHeader(bytes, data.size(), &cursor) != FormatFault::None) return 0;
  uint64_t total = 0;
  FileTableEntry entry;
  while (cursor.position < cursor.tableEnd && readFileTableRecord(bytes, &cursor, &entry) == FormatFault::None) {
    if (entry.size > kMaxContent - total) return 0;
    total += entry.size;
    if (entry.flags & LastEntry) break;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string table(reinterpret_cast<const char*>(data), size);
  std::string content(contentSizeOf(table), '\0');
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>('a' + i % 26);
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  size_t written = ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 1);
  if (ZSTD_isError(written)) return 0;
  frame.resize(written);
  std::string attached = assembleAttachedData(table, frame);
  extractAndCheck(reinterpret_cast<const uint8_t*>(attached.data()), attached.size(), size % 2 == 1);
  return 0;
}
