// Reading an open file at an offset, and its size: what pread and fstat give on POSIX.
// file_io_linux.cpp and file_io_windows.cpp hold the two.
#pragma once

#include <cstddef>
#include <cstdint>

// The file's size, 0 when it cannot be told.
uint64_t openFileSize(int fd);
// Reads count bytes at offset without moving the file position; false on an error or when the
// file ends first.
bool readFileAt(int fd, uint64_t offset, void* destination, size_t count);
