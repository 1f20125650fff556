#include "attached/file_extraction.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_data.h"
#include "attached/directory_registry.h"
#include "attached/private_directory.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

ChunkWriter g_chunkWriter = WriteFile;

void buildTargetPath(const FileTableEntry& entry) {
  wchar_t* target = g_launchState.targetPath;
  uint64_t directoryLength = boundedWideLength(g_launchState.extractionDirectory, kPathCapacity);
  uint64_t length = 0;
  target[0] = L'\0';
  appendWideOrAbort(target, kPathCapacity, &length, g_launchState.extractionDirectory, directoryLength);
  // Always a separator, even after a directory that ends in one.
  appendWideCharOrAbort(target, kPathCapacity, &length, L'\\');
  if (length + entry.nameLength > kPathCapacity - 1) {
    fatalHeaderError();
  }
  for (uint32_t i = 0; i < entry.nameLength; i++) {
    appendWideCharOrAbort(target, kPathCapacity, &length, static_cast<wchar_t>(nameUnitAt(entry, i)));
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

}  // namespace

bool readDecompressed(uint8_t* dst, uint64_t n) {
  DecompressionState& state = g_launchState.decompression;
  while (n > 0) {
    if (state.staging.pos < state.staging.size) {
      uint64_t available = state.staging.size - state.staging.pos;
      uint64_t count = n < available ? n : available;
      memcpy(dst, state.stagingBuffer + state.staging.pos, static_cast<size_t>(count));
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

bool extractEntry(const FileTableEntry& entry) {
  wchar_t directory[kPathCapacity];
  copyWideOrAbort(directory, kPathCapacity, g_launchState.targetPath);
  int64_t separator = lastSeparatorAfterFirstUnit(directory, wcslen(directory));
  if (separator >= 0) {
    directory[separator] = L'\0';
    ensureDirectoryWithParents(directory);
  }

  HANDLE file = CreateFileW(g_launchState.targetPath, GENERIC_WRITE, FILE_SHARE_WRITE,
                            nullptr /* security inherited from the directory */,
                            CREATE_ALWAYS /* a file already there is replaced */, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fatalPathError("Error, failed to open ", g_launchState.targetPath, " for writing.");
  }
  uint8_t* chunkBuffer = g_launchState.decompression.writeBuffer;
  uint64_t remaining = entry.size;
  while (remaining > 0) {
    DWORD chunk = remaining < kWriteChunkSize ? static_cast<DWORD>(remaining) : kWriteChunkSize;
    if (!readDecompressed(chunkBuffer, chunk)) {
      CloseHandle(file);  // closed, so that the caller can remove it
      return false;
    }
    DWORD written = 0;
    // A successful call to a disk file writes the whole chunk.
    if (!g_chunkWriter(file, chunkBuffer, chunk, &written, nullptr /* not overlapped */)) {
      fatalSystemError("Error, couldn't unpack file to target path.", GetLastError());
    }
    remaining -= chunk;
  }
  CloseHandle(file);
  return true;
}

ExtractionOutcome extractFiles() {
  FileTableCursor* cursor = &g_launchState.fileTableCursor;
  if (cursor->tableEnd != cursor->tableStart) {
    SRWLOCK* gate = &g_launchState.stopGate;
    for (;;) {
      // A console event ends the launcher: write nothing more, so that the handler's removal
      // can finish. The handler waits at the gate for the file under way, which it could not
      // delete while it is open.
      AcquireSRWLockExclusive(gate);
      if (stopWasRequested()) {
        ReleaseSRWLockExclusive(gate);
        return ExtractionOutcome::Stopped;
      }
      FileTableEntry entry = readFileTableEntry(cursor);
      buildTargetPath(entry);
      if (entry.flags & SecondString) {
        fatalHeaderError();
      }
      if (!g_launchState.extractionDirectoryCreated) {
        createPrivateDirectoryOrExit(g_launchState.extractionDirectory);
        g_launchState.extractionDirectoryCreated = 1;
      }
      bool written = extractEntry(entry);
      ReleaseSRWLockExclusive(gate);
      if (!written) {
        return ExtractionOutcome::Damaged;
      }
      if (entry.flags & LastEntry) {
        break;
      }
    }
  }
  checkFileTableEnd(*cursor);
  if (!readToEndOfFrame()) {
    return ExtractionOutcome::Damaged;
  }
  releaseDecompressionState();
  return ExtractionOutcome::Complete;
}
