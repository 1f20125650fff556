// Which file or directory a path names, as the system tells it apart from every other: the
// device and the file's number on it (st_dev and st_ino on POSIX; the volume serial number and
// the file index on Windows). Two spellings of one file, a hard link and a path through a link
// all give the same identity, so comparing identities tells whether an output would overwrite
// an input. file_identity_linux.cpp and file_identity_windows.cpp hold the two.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

// The identity of what path names, following links as an open would; nothing when no file
// or directory is there (or it cannot be looked at, in which case no output can go there
// either and the write itself reports why).
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);
