#include "attached/file_extraction.h"

#include <emmintrin.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_data.h"
#include "attached/directories_ahead.h"
#include "attached/directory_registry.h"
#include "attached/private_directory.h"
#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

bool composeTargetPath(wchar_t* target, const FileTableEntry& entry) {
  uint64_t directoryLength = boundedWideLength(g_launchState.extractionDirectory, kPathCapacity);
  uint64_t length = 0;
  target[0] = L'\0';
  appendWideOrAbort(target, kPathCapacity, &length, g_launchState.extractionDirectory, directoryLength);
  // Always a separator, even after a directory that ends in one.
  appendWideCharOrAbort(target, kPathCapacity, &length, L'\\');
  if (length + entry.nameLength > kPathCapacity - 1) {
    return false;
  }
  for (uint32_t i = 0; i < entry.nameLength; i++) {
    appendWideCharOrAbort(target, kPathCapacity, &length, static_cast<wchar_t>(nameUnitAt(entry, i)));
  }
  return true;
}

bool readExtractableEntry(FileTableCursor* cursor, wchar_t* target, FileTableEntry* entry) {
  return readFileTableRecord(g_launchState.attachedData, cursor, entry) == FormatFault::None &&
         composeTargetPath(target, *entry) && !(entry->flags & SecondString);
}

void buildTargetPath(const FileTableEntry& entry) {
  if (!composeTargetPath(g_launchState.targetPath, entry)) {
    fatalHeaderError();
  }
}

void createDecompressionState() {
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

namespace {

// How the decoding thread's walk ended. Every way but Complete stops handing files over.
enum class WalkEnd {
  Complete,      // every file handed over, the table consumed, the frame read to its end
  Stopped,       // a console event asked the launcher to stop
  Damaged,       // the decoder refused the stream, or it ended before the files or the frame did
  HeaderFault,   // a record, a target path or the table's end broke the format's rules
  WriterFailed,  // a writer failed; it reports, once the pool has stopped
};

// Hands size bytes of the decoded sequence to the file handed over last, in chunks of at most
// kChunkRoom bytes, each filled a write's worth at a time: when the decoder fails, the writes
// decoded before the fault are still handed over, as with a chunk for every write.
WalkEnd handOverContents(uint64_t size) {
  while (size > 0) {
    DWORD count = size < kChunkRoom ? static_cast<DWORD>(size) : kChunkRoom;
    WriteChunk* chunk = takeFreeChunk(count);
    if (chunk == nullptr) {
      return WalkEnd::WriterFailed;
    }
    DWORD filled = 0;
    while (filled < count) {
      DWORD piece = count - filled < kWriteChunkSize ? count - filled : kWriteChunkSize;
      if (!readDecompressed(chunk->bytes + filled, piece)) {
        break;
      }
      filled += piece;
    }
    chunk->size = filled;
    if (filled == 0) {
      returnFreeChunk(chunk);
    } else {
      handOverChunk(chunk);  // its writer's from now on
    }
    if (filled < count) {
      return WalkEnd::Damaged;  // what came before the fault is written; the file stays for removal
    }
    size -= count;
  }
  return WalkEnd::Complete;
}

// The walk over the table, in order. A fault is returned, not reported: a writer may still
// fail on an earlier file, and that failure comes first.
WalkEnd handOverFiles(void (*whileLastFilesAreWritten)()) {
  FileTableCursor* cursor = &g_launchState.fileTableCursor;
  const FileTableCursor tableStart = *cursor;
  wchar_t target[kPathCapacity];
  bool writerStarted = false;
  for (;;) {
    // A console event ends the launcher: hand nothing more over, so that the handler's removal
    // can finish. The writers look again, under the gate, before they create anything.
    if (stopWasRequested()) {
      return WalkEnd::Stopped;
    }
    FileTableEntry entry = {};
    if (!readExtractableEntry(cursor, target, &entry)) {
      return WalkEnd::HeaderFault;
    }
    if (!g_launchState.extractionDirectoryCreated) {
      // Under the gate, so that a handler either sees the directory as ours or this sees the stop.
      SRWLOCK* gate = &g_launchState.stopGate;
      AcquireSRWLockExclusive(gate);
      if (stopWasRequested()) {
        ReleaseSRWLockExclusive(gate);
        return WalkEnd::Stopped;
      }
      // The marker first: while the directory exists and this run lives, its lock is held.
      createRunMarker();
      createPrivateDirectoryOrExit(g_launchState.extractionDirectory);
      g_launchState.extractionDirectoryCreated = 1;
      ReleaseSRWLockExclusive(gate);
    }
    if (!writerStarted) {
      // Only once the directory is made (file_writers.h says why).
      if (!startFirstFileWriter()) {
        RemoveDirectoryW(g_launchState.extractionDirectory);  // ours, and empty: no file yet
        fatalError("Error, couldn't allocate memory.");
      }
      writerStarted = true;
      startMakingDirectoriesAhead(tableStart);
    }
    if (!handOverFile(target)) {
      return WalkEnd::WriterFailed;
    }
    WalkEnd end = handOverContents(entry.size);
    finishFile();
    if (end != WalkEnd::Complete) {
      return end;
    }
    if (entry.flags & LastEntry) {
      break;
    }
  }
  if (checkFileTableConsumed(*cursor) != FormatFault::None) {
    return WalkEnd::HeaderFault;
  }
  // The writers finish the last files meanwhile.
  if (!readToEndOfFrame()) {
    return WalkEnd::Damaged;
  }
  if (whileLastFilesAreWritten != nullptr) {
    whileLastFilesAreWritten();
  }
  return WalkEnd::Complete;
}

}  // namespace

ExtractionOutcome extractFiles(void (*whileLastFilesAreWritten)()) {
  const FileTableCursor& cursor = g_launchState.fileTableCursor;
  if (cursor.tableEnd == cursor.tableStart) {
    // No files: nothing to write, and no threads for it.
    checkFileTableEnd(cursor);
    if (!readToEndOfFrame()) {
      return ExtractionOutcome::Damaged;
    }
    releaseDecompressionState();
    return ExtractionOutcome::Complete;
  }
  resetFileWriters();
  WalkEnd end = handOverFiles(whileLastFilesAreWritten);
  // Every file closed, every writer ended: only now may anything be reported or removed.
  stopFileWriters();
  stopMakingDirectoriesAhead();
  if (fileWriterFailed()) {
    endWithFileWriterFailure();
  }
  switch (end) {
    case WalkEnd::HeaderFault:
      fatalHeaderError();
    case WalkEnd::Damaged:
      return ExtractionOutcome::Damaged;
    case WalkEnd::Stopped:
    case WalkEnd::WriterFailed:  // not reached: a writer failed and has been reported
      return ExtractionOutcome::Stopped;
    case WalkEnd::Complete:
      break;
  }
  // A writer that saw the stop created nothing more, even when the walk got to its end.
  if (stopWasRequested()) {
    return ExtractionOutcome::Stopped;
  }
  releaseDecompressionState();
  return ExtractionOutcome::Complete;
}
