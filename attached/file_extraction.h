// Writing every file of the attached data below the extraction directory. The compressed
// stream is one zstd frame holding all files back to back; it is decoded in place, in pieces,
// through a fixed staging buffer, and cut into files by the size fields of the file table.
// The decoding thread cuts; the writer threads of file_writers.h create, write and close.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

#include "attached/attached_format.h"
#include "attached/file_writers.h"

inline constexpr size_t kStagingBufferSize = 0x20000;  // 131,072 bytes of decoder output

// The streaming decoder and its buffers. Staging cursor, input and lastCallFilledStaging carry
// over from chunk to chunk and from file to file: the files are consecutive slices of one
// decoded sequence.
struct DecompressionState {
  ZSTD_DCtx* decoder;  // default parameters: windows up to 2^27 bytes, no dictionary
  // src is the first byte of the compressed stream, size its length, pos what the decoder
  // has consumed so far.
  ZSTD_inBuffer input;
  uint8_t* stagingBuffer;  // kStagingBufferSize bytes on the heap
  // During a decoder call the output window {stagingBuffer, kStagingBufferSize, 0}; between
  // calls a read cursor: size = bytes the last call produced, pos = bytes handed out.
  ZSTD_outBuffer staging;
  // The last decoder call filled the staging buffer completely, so the decoder may hold more
  // output even when all input has been consumed.
  bool lastCallFilledStaging;
  // The last decoder call ended the frame: everything decoded and flushed, the checksum (when
  // the frame carries one) compared.
  bool frameEnded;
};

// Composes target (kPathCapacity units): the extraction directory, "\" and entry's name.
// Returns false when that is over 4,095 units; an extraction directory that leaves no room
// for the separator ends the run abnormally.
[[nodiscard]] bool composeTargetPath(wchar_t* target, const FileTableEntry& entry);

// Reads the record at cursor as the parent's walk takes it: one the format accepts, with no
// second string, whose target path (into target, kPathCapacity units) fits. False where the
// walk stops with the attached-data message.
[[nodiscard]] bool readExtractableEntry(FileTableCursor* cursor, wchar_t* target, FileTableEntry* entry);

// composeTargetPath into g_launchState.targetPath; a path over 4,095 units ends the run with
// the attached-data message.
void buildTargetPath(const FileTableEntry& entry);

// Allocates the staging buffer and the decoder and points the input at the compressed stream
// (the file table cursor must be set up). Ends with "Error, couldn't allocate memory." when
// either allocation fails.
void createDecompressionState();

enum class ExtractionOutcome {
  Complete,  // every file written, the frame read to its end and its checksum (if any) matched
  Stopped,   // a console event asked the launcher to stop; nothing more was written
  Damaged,   // the decoder refused the stream, or it ended before the files or the frame did
};

// The parent run's walk: creates the extraction directory (new, private to this user) before
// the first file, hands every file of the table to the writer threads, stops after the entry
// marked last, checks that the table was consumed exactly, reads the frame to its end and
// releases the decompression state. Returns only once every file is closed and the writers
// have ended; on Stopped and Damaged the files written so far stay for the caller to remove.
// Every other failure ends the process, leaving what was written: the first in table order,
// with the message and exit code it would have had with the files written one after another.
// whileLastFilesAreWritten, when given, runs on the calling thread once every file is handed
// over, while the writers finish the last ones: work that needs none of the files and must not
// end the process (nothing is reported or removed before the writers have ended).
ExtractionOutcome extractFiles(void (*whileLastFilesAreWritten)() = nullptr);

// Copies the next n bytes of the decoded sequence to dst, calling the decoder as needed.
// Returns false when the decoder reports an error or the stream ends first.
[[nodiscard]] bool readDecompressed(uint8_t* dst, uint64_t n);

// After the last file: decodes what is left of the frame, dropping the output, until the
// decoder reports the frame's end. That is where zstd compares the frame's content checksum,
// so a changed byte anywhere in a frame that carries one is caught before anything runs.
// Returns false when the decoder reports an error or the input ends inside the frame.
[[nodiscard]] bool readToEndOfFrame();

// Frees the decoder and the staging buffer.
void releaseDecompressionState();
