// The entries of a directory opened as a descriptor (no_follow_open.h opens them): listing
// them, and looking at, creating, renaming and removing one by its name, never through a link.
// Opening a directory by the path a user gave, and making one.
//
// The interface names no system call; directory_entries_linux.cpp holds the *at calls and
// directory_entries_windows.cpp the Win32 ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/host/unique_fd.h"

// Why a call failed, in the terms the callers' messages need, with the system's own words.
struct EntryFailure {
  enum Kind { Missing, NotADirectory, IsADirectory, Exists, NameTooLong, AccessDenied, Other };
  Kind kind;
  std::string systemText;
};
using EntryResult = std::optional<EntryFailure>;

// What an entry is, without following it when it is a link (a symbolic link, or on Windows any
// reparse point: a junction too).
struct EntryStatus {
  enum Kind { File, Directory, Link, Other };
  Kind kind;
  uint64_t size;  // of a file
};

// Opens the directory at path, as the user named it.
EntryResult openDirectoryPath(const std::filesystem::path& path, UniqueFd* result);
// Creates the directory at path; an existing one gives Exists.
EntryResult createDirectoryPath(const std::filesystem::path& path);

// The names in directory, without "." and "..", in the order the system lists them.
EntryResult listEntries(const UniqueFd& directory, std::vector<std::string>* names);
EntryResult inspectEntry(const UniqueFd& directory, const std::string& name, EntryStatus* status);
// Whether this process may read the file name in directory (AccessDenied when not).
EntryResult checkReadable(const UniqueFd& directory, const std::string& name);

// Creates the file name in directory for writing; an existing entry of that name gives Exists.
EntryResult createNewFile(const UniqueFd& directory, const std::string& name, UniqueFd* file);
// Renames from to to within directory, replacing a file (or a link, which is not followed) of
// that name; a directory in the way gives IsADirectory.
EntryResult renameEntry(const UniqueFd& directory, const std::string& from, const std::string& to);
// Removes the file name in directory, if it can.
void removeEntry(const UniqueFd& directory, const std::string& name);

// Whether the open file is a regular file; makes its reads block (no_follow_open.h opens
// files without blocking, so that a FIFO cannot hold the open up).
bool settleRegularFile(const UniqueFd& file);
