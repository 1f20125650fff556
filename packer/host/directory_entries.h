// The entries of a directory opened as a descriptor (no_follow_open.h opens them): listing
// them, and looking at, creating, renaming and removing one by its name, never through a link.
// Opening a directory by the path a user gave, and making one.
//
// The interface names no system call; directory_entries_linux.cpp holds the *at calls and
// directory_entries_windows.cpp the Win32 ones. A failure is a system error whose message is
// the system's own words and whose cause says what the callers' messages need to tell apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "packer/host/unique_fd.h"
#include "packer/pack_failure.h"

// What an entry is, without following it when it is a link (a symbolic link, or on Windows any
// reparse point: a junction too).
struct EntryStatus {
  enum Kind { File, Directory, Link, Other };
  Kind kind;
  uint64_t size;  // of a file
};

// Opens the directory at path, as the user named it.
PackResult openDirectoryPath(const std::filesystem::path& path, UniqueFd* result);
// Opens the directory at path only to create, rename and remove entries in it, not to list or
// walk them: like naming its entries by their paths, this needs no permission to read it.
PackResult openDirectoryForEntries(const std::filesystem::path& path, UniqueFd* result);
// Creates the directory at path; an existing one gives the cause Exists.
PackResult createDirectoryPath(const std::filesystem::path& path);

// The names in directory, without "." and "..", in the order the system lists them.
PackResult listEntries(const UniqueFd& directory, std::vector<std::string>* names);
PackResult inspectEntry(const UniqueFd& directory, const std::string& name, EntryStatus* status);
// Whether this process may read the file name in directory (the cause AccessDenied when not).
PackResult checkReadable(const UniqueFd& directory, const std::string& name);

// Creates the file name in directory for writing, readable by this user alone until it gets
// its final permissions (output_file.h); an existing entry of that name gives the cause Exists.
PackResult createNewFile(const UniqueFd& directory, const std::string& name, UniqueFd* file);
// Renames from to to within directory, replacing a file (or a link, which is not followed) of
// that name; a directory in the way gives the cause IsADirectory.
PackResult renameEntry(const UniqueFd& directory, const std::string& from, const std::string& to);
// Removes the file name in directory, if it can.
void removeEntry(const UniqueFd& directory, const std::string& name);

// Fails for an open file that is not a regular file, and makes its reads block (no_follow_open.h
// opens files without blocking, so that a FIFO cannot hold the open up).
PackResult settleRegularFile(const UniqueFd& file);
