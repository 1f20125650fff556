// How far the writing of attached data has come: what writeAttachedDataFile reports while it
// compresses, and what the command layer's progress line (cli/progress.h) shows.
#pragma once

#include <cstdint>
#include <functional>

// How far the writing of attached data has come, in bytes.
struct WriteProgressCounts {
  uint64_t read = 0;        // file contents read and handed to the compressor
  uint64_t compressed = 0;  // of those, what the compressor has worked through
  uint64_t written = 0;     // compressed stream written to the output
};

// Called while attached data is written. The compressor buffers its input in large jobs
// (up to four windows), so "read" runs ahead of "compressed": progress and time left count
// what was compressed.
using WriteProgress = std::function<void(const WriteProgressCounts&)>;
