// The application directory as the packing tool sees it: every file it will pack, with the
// name it gets in the file table, checked so that it extracts exactly as it is on Windows.
//
// Symbolic links inside the application directory are refused by default, not followed: what
// is packed is exactly the tree of real files, links cannot pull in files from outside it, and
// a link loop cannot arise. With --links follow, a link packs what it points to under the
// link's own name, when that lies inside the application directory too; a link that leaves it,
// points nowhere or leads back into a directory it lies in is refused. The application
// directory itself may be named through a link. --exclude leaves out the files and directories
// whose paths match a pattern, before any rule looks at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack_failure.h"
#include "packer/host/unique_fd.h"

// A file of the application as it goes into the file table.
struct PackedFile {
  std::u16string name;                      // relative path with "\" separators
  // Its path below the application directory, as on disk; for a link that --links follow
  // followed, the path of what it points to.
  std::vector<std::string> hostComponents;
  uint64_t size = 0;                        // as found by the scan
  // A file that braxel-pack adds from outside the application directory (the runner and what
  // it runs): its bytes are held here, hostComponents is empty, and contentSource names where
  // they came from for messages.
  bool inMemory = false;
  std::string content;
  std::string contentSource;
};

// What the options say about which entries of the application directory are packed.
struct TreeRules {
  // --exclude: patterns matched against paths relative to the application directory, with "/"
  // or "\" separators, letter case ignored as Windows ignores it. "*" matches any characters
  // but a separator, "?" one, "**" any characters and separators ("**/" any number of whole
  // directories, none too). A directory that matches is left out with everything in it.
  std::vector<std::string> excludes;
  bool followLinks = false;  // --links follow
};

// Whether path (a relative path with "/" or "\" separators) matches the --exclude pattern.
bool matchesExclude(const std::string& pattern, const std::string& path);

struct ApplicationTree {
  std::filesystem::path root;
  // Table order: the main module first, then the rest ordered by their UTF-16 names, unit by
  // unit, so that the same tree always gives the same table whatever order the directories
  // list their entries in.
  std::vector<PackedFile> files;
  // Directories without any entry: the file table can only carry files, so they are left out.
  std::vector<std::string> emptyDirectories;
  // The links that --links follow followed, as paths below the application directory: the
  // dependency file names them beside the files they gave.
  std::vector<std::vector<std::string>> followedLinks;
};

// Reads the tree at root and checks it: every name must be one that Windows creates exactly
// as written (valid UTF-8, no reserved or forbidden names, no two names equal but for case,
// at most 4,095 UTF-16 units), only regular files and directories, at least one file, and
// mainName (a relative path with "/" or "\" separators) must be a 64-bit x86 DLL in the tree
// with an export at ordinal 1. Reads no file contents except the main module's headers.
PackResult scanApplication(const std::filesystem::path& root, const std::string& mainName,
                           ApplicationTree* tree, const TreeRules& rules = {});

// The first half of scanApplication: reads and checks the tree at root, every file in the
// order found, nothing in front; refuses a tree without files.
PackResult scanApplicationFiles(const std::filesystem::path& root, ApplicationTree* tree,
                                const TreeRules& rules = {});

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

// The end of the message about a file that option names but the tree does not hold (name is
// its table name): where the file is when only its letter case differs, else how to name it.
std::string howToNameFile(const ApplicationTree& tree, const std::u16string& name, const char* option);

// The host path of file for messages ("APP_DIR/dir/name").
std::string hostPathOf(const ApplicationTree& tree, const PackedFile& file);
