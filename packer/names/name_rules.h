// The rules that a whole set of names must keep to extract on Windows, beyond each component
// on its own (windows_names.h): no two names may clash on a case-insensitive file system, and
// no name may have the form of a short (8.3) alias that Windows may give another name of its
// directory. 'write' applies them to the tree it packs and 'verify'/'extract' to the table
// they read, through this one module, so that the two can never disagree.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// How a name clashes with one added before it.
struct NameClash {
  enum Kind {
    LetterCase,       // a prefix equal to one of the earlier name's but for letter case
    Twice,            // the same file name again
    FileAsDirectory,  // a file where the earlier name needs a directory of that name
    DirectoryAsFile,  // a directory needed where the earlier name is a file
  };
  Kind kind;
  size_t earlier;  // the index of the name it clashes with (for LetterCase; the first seen)
  size_t depth;    // the clash lies in the first depth components of the name
};

// Collects the names of one tree, split into components, and finds where one clashes with
// an earlier one. Also keeps every directory's entries for shortNameClash.
class NameSet {
 public:
  // Adds the name with index (its place in the caller's list); returns its first clash with
  // a name added before, checking each prefix from the top down.
  std::optional<NameClash> add(const std::vector<std::u16string>& components, size_t index);

  // The entries of every directory the names run through, by the case-insensitive key of the
  // directory's path ("" for the top), in key order.
  const std::map<std::u16string, std::set<std::u16string>>& directories() const { return directories_; }

 private:
  std::map<std::u16string, std::pair<std::u16string, size_t>> prefixes_;  // key -> spelling, index
  std::set<std::u16string> files_;                                       // keys of files
  std::set<std::u16string> directoryKeys_;                               // keys of directories
  std::map<std::u16string, std::set<std::u16string>> directories_;
};

// Within one directory's entries: the first name that has the form of a generated short name
// ("PROGRA~1.TXT") while another may get it as its alias (mayGetShortNameAlias). Creating that
// file on Windows could open and overwrite the other one instead.
struct ShortNameClash {
  size_t form;     // the index of the name in short-name form
  size_t aliased;  // the index of the first name that gets an alias
};
std::optional<ShortNameClash> findShortNameClash(const std::vector<std::u16string>& names);

// The components of a table name ("dir\name" gives "dir" and "name").
std::vector<std::u16string> splitTableName(const std::u16string& name);

// The first count components joined into a table name.
std::u16string joinTableName(const std::vector<std::u16string>& components, size_t count);
