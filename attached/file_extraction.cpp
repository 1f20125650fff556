#include "attached/file_extraction.h"

#include <windows.h>

#include <stdint.h>

#include "attached/attached_data.h"
#include "attached/directories_ahead.h"
#include "attached/file_writers.h"
#include "attached/private_directory.h"
#include "attached/run_marker.h"
#include "attached/stream_decoder.h"
#include "attached/target_path.h"
#include "launcher/launch_state.h"
#include "platform/fatal_error.h"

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
    WriteChunk* chunk = takeFreeChunkOrAbort(count);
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
WalkEnd handOverFilesOrAbort(void (*whileLastFilesAreWritten)()) {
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
      createRunMarkerOrAbort();
      createPrivateDirectoryOrAbort(g_launchState.extractionDirectory);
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
      startMakingDirectoriesAhead(tableStart, fileWriterFailed);
    }
    if (!handOverFileOrAbort(target)) {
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

// After a writer's failure, once every thread has stopped: what stays on disk is what writing
// one file after another would have left at the failed file. The files after it that writers
// created go, then the directories that only files after it need (by then empty), and only
// then is the failure reported. The files opened ahead and not taken are gone already
// (stopMakingDirectoriesAhead).
[[noreturn]] void endAfterWriterFailure() {
  uint64_t failedFile = deleteFilesAfterFailedFile();
  removeDirectoriesOfFilesAfter(failedFile);
  endWithFileWriterFailure();
}

}  // namespace

ExtractionOutcome extractFilesOrAbort(void (*whileLastFilesAreWritten)()) {
  const FileTableCursor& cursor = g_launchState.fileTableCursor;
  if (cursor.tableEnd == cursor.tableStart) {
    // No files: nothing to write, and no threads for it.
    checkFileTableEndOrAbort(cursor);
    if (!readToEndOfFrame()) {
      return ExtractionOutcome::Damaged;
    }
    releaseDecompressionState();
    return ExtractionOutcome::Complete;
  }
  resetFileWriters();
  WalkEnd end = handOverFilesOrAbort(whileLastFilesAreWritten);
  // Every file closed, every writer ended, the thread working ahead stopped and its untaken
  // files discarded: only now may anything be reported or removed.
  stopFileWriters();
  stopMakingDirectoriesAhead();
  if (fileWriterFailed()) {
    endAfterWriterFailure();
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
