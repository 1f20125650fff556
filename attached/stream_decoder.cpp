#include "attached/stream_decoder.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launch_state.h"
#include "platform/fatal_error.h"

void createDecompressionStateOrAbort() {
  DecompressionState& state = g_launchState.decompression;
  state.stagingBuffer = static_cast<uint8_t*>(malloc(kStagingBufferSize));
  if (state.stagingBuffer == nullptr) {
    fatalError("Error, couldn't allocate memory.");
  }
  state.decoder = ZSTD_createDCtx();
  if (state.decoder == nullptr) {
    fatalError("Error, couldn't allocate memory.");
  }
  const FileTableCursor& cursor = g_launchState.fileTableCursor;
  state.input.src = g_launchState.attachedData + cursor.tableEnd;
  state.input.size = static_cast<size_t>(cursor.compressedStreamSize);
  state.input.pos = 0;
  state.staging.dst = state.stagingBuffer;
  state.staging.size = 0;
  state.staging.pos = 0;
  state.lastCallFilledStaging = false;
  state.frameEnded = false;
}

void releaseDecompressionState() {
  DecompressionState& state = g_launchState.decompression;
  ZSTD_freeDCtx(state.decoder);
  state.decoder = nullptr;
  free(state.stagingBuffer);
  state.stagingBuffer = nullptr;
  state.staging.dst = nullptr;
  state.staging.size = 0;
  state.staging.pos = 0;
}

namespace {

// One decoder call into the whole staging buffer, which it refills from the start. Returns
// false when the decoder reports an error.
bool decodeIntoStaging(DecompressionState& state) {
  state.staging.dst = state.stagingBuffer;
  state.staging.size = kStagingBufferSize;
  state.staging.pos = 0;
  size_t result = ZSTD_decompressStream(state.decoder, &state.staging, &state.input);
  if (ZSTD_isError(result)) {
    return false;
  }
  state.lastCallFilledStaging = state.staging.pos == kStagingBufferSize;
  state.frameEnded = result == 0;
  state.staging.size = state.staging.pos;
  state.staging.pos = 0;
  return true;
}

// Whether the decoder may still deliver something: input is left, or the last call filled
// the staging buffer and may have held output back.
bool decoderHasMore(const DecompressionState& state) {
  return state.input.pos < state.input.size || state.lastCallFilledStaging;
}

// Copies n bytes to dst with stores that go around this core's cache, where its aligned part
// allows. What the decoding thread copies out goes to a writer thread on another core, which
// reads it next; a plain copy would first take each line of the chunk back from the core that
// read it last. Measured on the benchmark application: 50 ms of copying for 269 MB, 35 ms this
// way. The fence makes every byte visible before the chunk is handed over.
void copyAroundTheCache(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  head = head < n ? head : n;
  memcpy(dst, src, head);
  dst += head;
  src += head;
  n -= head;
  for (; n >= 64; n -= 64, dst += 64, src += 64) {
    for (size_t i = 0; i < 64; i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), bytes);
    }
  }
  memcpy(dst, src, n);
  _mm_sfence();
}

}  // namespace

bool readDecompressed(uint8_t* dst, uint64_t n) {
  DecompressionState& state = g_launchState.decompression;
  while (n > 0) {
    if (state.staging.pos < state.staging.size) {
      uint64_t available = state.staging.size - state.staging.pos;
      uint64_t count = n < available ? n : available;
      copyAroundTheCache(dst, state.stagingBuffer + state.staging.pos, static_cast<size_t>(count));
      state.staging.pos += static_cast<size_t>(count);
      dst += count;
      n -= count;
      continue;
    }
    // After a call that filled the staging buffer the decoder may still hold output, even
    // with every input byte consumed: only a further call delivers it.
    if (!decoderHasMore(state)) {
      return false;  // every input byte consumed and nothing pending: shorter than the files
    }
    if (!decodeIntoStaging(state)) {
      return false;
    }
  }
  return true;
}

bool readToEndOfFrame() {
  DecompressionState& state = g_launchState.decompression;
  // Decoded bytes beyond the files are dropped, as ever; only the frame's end counts.
  while (!state.frameEnded) {
    if (!decoderHasMore(state) || !decodeIntoStaging(state)) {
      return false;
    }
  }
  return true;
}
