// What a file table's names allow the thread of directories_ahead.h to do ahead of the writers:
// pure code over the table's entries and their names, with no system call and no Windows type,
// so that the host tests check it as it runs in the launcher.
//
// Names are compared without regard to case the way plain names allow it: they are printable
// ASCII (isPlainName), where upper and lower case map one to one.
#pragma once

#include <stdint.h>

#include "attached/attached_format.h"

// Whether every component of entry's name is plain: printable ASCII only, no "~" (a short
// name could then reach another entry), no ':' or '/', none empty, none that ends in a dot or
// a space (so no "." or ".." either).
bool isPlainName(const FileTableEntry& entry);

// Names of the table that meet without regard to case.
struct NameClashes {
  bool fileAndDirectory;  // some file's path is also the path of a directory of another file
  bool twoFiles;          // two files have one path
};

// The clashes among the count entries (plain names). Both true when memory is short, so that
// a caller that makes nothing on a clash makes nothing then either.
NameClashes findNameClashes(const FileTableEntry* entries, uint64_t count);

// One directory of a file: the first length units of entry's name, which end before a "\".
struct DirectoryOfFile {
  const FileTableEntry* entry;
  uint32_t length;
};

// The directories of entries (count plain names, in table order) that no file up to
// failedFile lies in, each once, by one of its spellings, the deepest first: the order in
// which they can be removed once the files after failedFile are gone. Returns a heap array
// of *directoryCount of them (the caller frees it; it may be empty), or null when memory is
// short.
DirectoryOfFile* directoriesOnlyLaterFilesNeed(const FileTableEntry* entries, uint64_t count, uint64_t failedFile,
                                               uint64_t* directoryCount);
