// What the extraction fuzzers check after every run of extractAttachedData: nothing is ever
// written outside the target directory, whatever the input and whatever links stand in the
// target directory; and when extraction succeeds, every entry is a regular file of its size.
#pragma once

#include <cstddef>
#include <cstdint>

// Extracts data[0, size) into a fresh target directory (with links to a directory outside it
// planted in it when plantLinks is set) and aborts the process when a check fails.
void extractAndCheck(const uint8_t* data, size_t size, bool plantLinks);

// The window limit of the fuzzers: lower than the launcher's, so that no run spends its time
// allocating a 128 MiB window. The limit is checked by the same code either way.
inline constexpr uint64_t kFuzzWindowLimit = uint64_t{1} << 20;
