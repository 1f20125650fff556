// Reading and writing an open file: at the file position, at an offset, its size, and closing
// it with what the system reports. file_io_linux.cpp and file_io_windows.cpp hold the two, and
// file_io.cpp the closing, the same on both.
// Failures are system errors whose message is the system's words alone: the caller puts the
// file's name first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "packer/host/unique_fd.h"
#include "packer/pack_failure.h"

// The file's size, 0 when it cannot be told.
uint64_t openFileSize(int fd);
// Reads count bytes at offset without moving the file position; false on an error or when the
// file ends first.
bool readFileAt(int fd, uint64_t offset, void* destination, size_t count);

// Reads at most count bytes at the file position into destination and says how many in *read:
// 0 at the end of the file.
PackResult readSome(const UniqueFd& file, void* destination, size_t count, size_t* read);
// Writes all of bytes at the file position; a write that makes no progress is a full disk.
PackResult writeAll(const UniqueFd& file, std::string_view bytes);
// Writes all of bytes at offset without moving the file position.
PackResult writeAllAt(const UniqueFd& file, uint64_t offset, std::string_view bytes);
// Closes file now, reporting what the system says then (a write that failed late).
PackResult closeFile(UniqueFd* file);
