// The application directory as the packing tool sees it: every file it will pack, with the
// name it gets in the file table, checked so that it extracts exactly as it is on Windows.
//
// Symbolic links inside the application directory are refused, not followed: what is packed
// is exactly the tree of real files, links cannot pull in files from outside it, and a link
// loop cannot arise. The application directory itself may be named through a link.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"
#include "packer/host/unique_fd.h"

// A file of the application as it goes into the file table.
struct PackedFile {
  std::u16string name;                      // relative path with "\" separators
  std::vector<std::string> hostComponents;  // its path below the application directory, as on disk
  uint64_t size = 0;                        // as found by the scan
  // A file that braxel-pack adds from outside the application directory (the runner and what
  // it runs): its bytes are held here, hostComponents is empty, and contentSource names where
  // they came from for messages.
  bool inMemory = false;
  std::string content;
  std::string contentSource;
};

struct ApplicationTree {
  std::filesystem::path root;
  // Table order: the main module first, then the rest ordered by their UTF-16 names, unit by
  // unit, so that the same tree always gives the same table whatever order the directories
  // list their entries in.
  std::vector<PackedFile> files;
  // Directories without any entry: the file table can only carry files, so they are left out.
  std::vector<std::string> emptyDirectories;
};

// Reads the tree at root and checks it: every name must be one that Windows creates exactly
// as written (valid UTF-8, no reserved or forbidden names, no two names equal but for case,
// at most 4,095 UTF-16 units), only regular files and directories, at least one file, and
// mainName (a relative path with "/" or "\" separators) must be a 64-bit x86 DLL in the tree
// with an export at ordinal 1. Reads no file contents except the main module's headers.
PackResult scanApplication(const std::filesystem::path& root, const std::string& mainName,
                           ApplicationTree* tree);

// The first half of scanApplication: reads and checks the tree at root, every file in the
// order found, nothing in front; refuses a tree without files.
PackResult scanApplicationFiles(const std::filesystem::path& root, ApplicationTree* tree);

// Splits the value of option (a relative path with "/" or "\" separators) into a table name,
// refusing what cannot name a file inside the application directory.
PackResult tableNameOfOption(const char* option, const std::string& text, std::u16string* name);

// Two names that differ only in case would overwrite each other (or merge their directories)
// on a case-insensitive file system; refuses the first such pair, files and directories alike.
// (A tree read from disk holds no name twice and no file where a directory is.)
PackResult checkCaseCollisions(const ApplicationTree& tree);

// Opens file for reading, one path component at a time below the application directory:
// trees deeper than the system's path limit work, and a symbolic link put in place since
// the scan is refused like one found by it.
PackResult openPackedFile(const ApplicationTree& tree, const PackedFile& file, UniqueFd* fd);

// The host path of file for messages ("APP_DIR/dir/name").
std::string hostPathOf(const ApplicationTree& tree, const PackedFile& file);
