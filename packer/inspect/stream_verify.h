// Reading attached data back: the compressed stream after the file table, decoded in full and
// checked against what the table says, and the padding and trailer after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "attached/attached_format.h"
#include "packer/pack_failure.h"
#include "packer/inspect/table_reader.h"

// What the zstd frame header at the start of the stream declares.
struct FrameInfo {
  uint64_t windowSize = 0;
  std::optional<uint64_t> contentSize;  // when the frame records it
  bool checksum = false;
};

// Reads the frame header at the start of the stream; refuses a stream that does not start
// with a zstd frame.
PackResult readFrameInfo(const uint8_t* file, const InspectedData& data, FrameInfo* frame);

// Decodes the stream with the library's default parameters and a window of at most
// windowLimit, handing every decoded piece to sink. A sink that returns a failure stops the
// decoding with it. Refuses a damaged or cut-off frame and bytes after the frame.
PackResult decodeAttachedStream(const uint8_t* file, const InspectedData& data, uint64_t windowLimit,
                                const std::function<PackResult(const uint8_t*, size_t)>& sink);

// Everything the launcher and 'write' rely on beyond the table: at least one file, no entry
// with a second string, names as checkEntryNames wants them, a frame with a window of at
// most windowLimit that decodes without error to exactly the sum of the entries' sizes and
// ends exactly at the end of the stream, and after the stream either nothing or the padding
// and trailer that 'write' puts there.
PackResult verifyAttachedData(const uint8_t* file, const InspectedData& data,
                              uint64_t windowLimit = kLauncherWindowLimit);
