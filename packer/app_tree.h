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
#include "packer/unique_fd.h"

// A file of the application as it goes into the file table.
struct PackedFile {
  std::u16string name;                      // relative path with "\" separators
  std::vector<std::string> hostComponents;  // its path below the application directory, as on disk
  uint64_t size = 0;                        // as found by the scan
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

// Opens file for reading, one path component at a time below the application directory:
// trees deeper than the system's path limit work, and a symbolic link put in place since
// the scan is refused like one found by it.
PackResult openPackedFile(const ApplicationTree& tree, const PackedFile& file, UniqueFd* fd);

// The host path of file for messages ("APP_DIR/dir/name").
std::string hostPathOf(const ApplicationTree& tree, const PackedFile& file);
