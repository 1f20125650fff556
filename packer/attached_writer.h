// Writing attached data: the file table, the compressed stream and the frame around them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One record of the file table as it will be written. secondString is written only when
// flags has the SecondString bit; the packing tool never sets it, tests do.
struct TableRecord {
  uint32_t flags = 0;
  uint64_t size = 0;
  std::u16string name;
  std::u16string secondString;
};

struct CompressionSettings {
  int level = 19;
  int windowLog = 27;  // the launcher's decoder accepts windows up to 2^27 bytes
  int threads = 0;     // 0: all cores
};

// The file table bytes: records back to back, little-endian, names in UTF-16LE with their
// terminators.
std::string encodeFileTable(const std::vector<TableRecord>& records);

// Compresses content into one zstd frame with the multithreaded streaming API. Returns false
// and sets error when the library refuses.
bool compressToFrame(std::string_view content, const CompressionSettings& settings,
                     std::string* frame, std::string* error);

// Header, table and stream, then zero bytes up to a multiple of 8 and the 8-byte trailer
// whose value is its own offset.
std::string assembleAttachedData(std::string_view table, std::string_view stream);

// The padding and trailer that follow the stream when it ends at offset streamEnd.
std::string attachedDataTail(uint64_t streamEnd);
