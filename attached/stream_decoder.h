// Decoding the compressed stream: one zstd frame holding every file back to back, decoded in
// place, in pieces, through a fixed staging buffer (kStagingBufferSize), and handed out as one
// decoded sequence that the walk of file_extraction.h cuts into files. Its state is
// g_launchState.decompression (DecompressionState, attached/extraction_state.h).
#pragma once

#include <stdint.h>

#include "attached/extraction_state.h"

// Allocates the staging buffer and the decoder and points the input at the compressed stream
// (the file table cursor must be set up). Ends with "Error, couldn't allocate memory." when
// either allocation fails.
void createDecompressionStateOrAbort();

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
