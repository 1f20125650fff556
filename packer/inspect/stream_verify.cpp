#include "packer/inspect/stream_verify.h"

// ZSTD_getFrameHeader, to read the window size the frame declares.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "packer/inspect/name_check.h"

PackResult decodeAttachedStream(const uint8_t* file, const InspectedData& data, uint64_t windowLimit,
                                const std::function<PackResult(const uint8_t*, size_t)>& sink) {
  const uint8_t* stream = attachedStart(file, data) + data.streamOffset;
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return systemError("cannot create a zstd decompression context");
  unsigned windowLog = 10;
  while ((uint64_t{1} << windowLog) < windowLimit && windowLog < 31) windowLog++;
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, static_cast<int>(windowLog));
  std::vector<uint8_t> staging(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input = {stream, static_cast<size_t>(data.compressedStreamSize), 0};
  for (;;) {
    ZSTD_outBuffer output = {staging.data(), staging.size(), 0};
    size_t result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(result)) {
      return refused(std::string("the compressed stream is damaged: ") + ZSTD_getErrorName(result));
    }
    if (output.pos > 0) {
      if (PackResult failure = sink(staging.data(), output.pos)) return failure;
    }
    if (result == 0) {
      if (input.pos != input.size) {
        return refused("the compressed stream holds " + std::to_string(input.size - input.pos) +
                       " bytes after the end of its zstd frame");
      }
      return std::nullopt;
    }
    if (input.pos == input.size && output.pos < output.size) {
      return refused("the compressed stream is cut off before the end of its zstd frame");
    }
  }
}

PackResult readFrameInfo(const uint8_t* file, const InspectedData& data, FrameInfo* frame) {
  const uint8_t* stream = attachedStart(file, data) + data.streamOffset;
  ZSTD_frameHeader header;
  size_t result = ZSTD_getFrameHeader(&header, stream, static_cast<size_t>(data.compressedStreamSize));
  if (ZSTD_isError(result)) {
    return refused("the compressed stream does not start with a zstd frame");
  }
  if (result > 0) {
    return refused("the compressed stream is cut off within its zstd frame header (" +
                   std::to_string(data.compressedStreamSize) + " bytes)");
  }
  if (header.frameType != ZSTD_frame) {
    return refused("the compressed stream starts with a skippable frame, not a zstd frame of data");
  }
  frame->windowSize = header.windowSize;
  frame->contentSize = header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                           ? std::nullopt
                           : std::optional<uint64_t>(header.frameContentSize);
  frame->checksum = header.checksumFlag != 0;
  return std::nullopt;
}

PackResult verifyAttachedData(const uint8_t* file, const InspectedData& data, uint64_t windowLimit) {
  if (data.entries.empty()) {
    return refused("the file table is empty: there is no main module to run");
  }
  std::vector<std::u16string> names;
  for (size_t index = 0; index < data.entries.size(); index++) {
    const InspectedEntry& entry = data.entries[index];
    if (entry.flags & SecondString) {
      return refused(entryLabel(index, entry.name) + " carries a second string, which the launcher refuses to extract");
    }
    names.push_back(entry.name);
  }
  if (PackResult failure = checkEntryNames(names)) return failure;
  FrameInfo frame;
  if (PackResult failure = readFrameInfo(file, data, &frame)) return failure;
  if (frame.windowSize > windowLimit) {
    return refused("the zstd frame needs a window of " + std::to_string(frame.windowSize) +
                   " bytes; the launcher decodes windows of at most " + std::to_string(windowLimit));
  }
  uint64_t decoded = 0;
  PackResult failure = decodeAttachedStream(file, data, windowLimit, [&](const uint8_t*, size_t size) -> PackResult {
    decoded += size;
    if (decoded > data.contentSize) {
      return refused("the compressed stream decodes to more than the " + std::to_string(data.contentSize) +
                     " bytes that the file sizes add up to");
    }
    return std::nullopt;
  });
  if (failure) return failure;
  if (decoded != data.contentSize) {
    return refused("the compressed stream decodes to " + std::to_string(decoded) +
                   " bytes, but the file sizes add up to " + std::to_string(data.contentSize));
  }
  const uint8_t* attached = attachedStart(file, data);
  uint64_t streamEnd = data.streamOffset + data.compressedStreamSize;
  uint64_t rest = data.location.size - streamEnd;
  if (rest != 0) {
    std::string tail = attachedDataTail(streamEnd);
    if (rest != tail.size() || std::memcmp(attached + streamEnd, tail.data(), tail.size()) != 0) {
      return refused("the " + std::to_string(rest) +
                     " bytes after the compressed stream are not zero padding to a multiple of 8 "
                     "followed by the 8-byte trailer holding its own offset (" +
                     std::to_string((streamEnd + 7) / 8 * 8) + ")");
    }
  }
  return std::nullopt;
}
