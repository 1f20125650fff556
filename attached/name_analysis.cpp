#include "attached/name_analysis.h"

#include <stdlib.h>

namespace {

constexpr uint16_t kSeparator = u'\\';

// The first length units of a file's name: the whole name (a file) or a part ending before a
// separator (one of its directories).
struct NameKey {
  const FileTableEntry* entry;
  uint32_t length;
  bool isFile;
};

uint16_t upperAscii(uint16_t unit) {
  return static_cast<uint16_t>(unit >= u'a' && unit <= u'z' ? unit - (u'a' - u'A') : unit);
}

// Orders names without regard to case (plain names are ASCII, where that is unambiguous).
int compareNames(const NameKey& a, const NameKey& b) {
  uint32_t common = a.length < b.length ? a.length : b.length;
  for (uint32_t i = 0; i < common; i++) {
    uint16_t x = upperAscii(nameUnitAt(*a.entry, i));
    uint16_t y = upperAscii(nameUnitAt(*b.entry, i));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.length != b.length) {
    return a.length < b.length ? -1 : 1;
  }
  return 0;
}

// By name, and for one name its directories before its files.
int compareKeys(const void* left, const void* right) {
  const NameKey& a = *static_cast<const NameKey*>(left);
  const NameKey& b = *static_cast<const NameKey*>(right);
  int byName = compareNames(a, b);
  return byName != 0 ? byName : static_cast<int>(a.isFile) - static_cast<int>(b.isFile);
}

// Every directory of every file (isFile false) and, with files, every file (isFile true),
// sorted by name without regard to case; null when memory is short.
NameKey* sortedNames(const FileTableEntry* entries, uint64_t count, bool withFiles, uint64_t* keyCount) {
  *keyCount = 0;
  for (uint64_t i = 0; i < count; i++) {
    *keyCount += withFiles ? 1 : 0;
    for (uint32_t u = 0; u < entries[i].nameLength; u++) {
      *keyCount += nameUnitAt(entries[i], u) == kSeparator ? 1 : 0;
    }
  }
  NameKey* keys = static_cast<NameKey*>(malloc((*keyCount + 1) * sizeof(NameKey)));
  if (keys == nullptr) {
    return nullptr;
  }
  uint64_t k = 0;
  for (uint64_t i = 0; i < count; i++) {
    for (uint32_t u = 0; u < entries[i].nameLength; u++) {
      if (nameUnitAt(entries[i], u) == kSeparator) {
        keys[k++] = {&entries[i], u, false};
      }
    }
    if (withFiles) {
      keys[k++] = {&entries[i], entries[i].nameLength, true};
    }
  }
  qsort(keys, *keyCount, sizeof(NameKey), compareKeys);
  return keys;
}

// Longer names first.
int compareLengthsDeepestFirst(const void* left, const void* right) {
  uint32_t a = static_cast<const NameKey*>(left)->length;
  uint32_t b = static_cast<const NameKey*>(right)->length;
  return a == b ? 0 : (a > b ? -1 : 1);
}

}  // namespace

bool isPlainName(const FileTableEntry& entry) {
  uint32_t componentStart = 0;
  for (uint32_t i = 0; i <= entry.nameLength; i++) {
    uint16_t unit = i < entry.nameLength ? nameUnitAt(entry, i) : kSeparator;
    if (unit == kSeparator) {
      uint32_t length = i - componentStart;
      if (length == 0) {
        return false;
      }
      uint16_t last = nameUnitAt(entry, i - 1);
      if (last == u'.' || last == u' ') {
        return false;  // also "." and ".."
      }
      componentStart = i + 1;
      continue;
    }
    if (unit < 0x20 || unit > 0x7e || unit == u'~' || unit == u':' || unit == u'/') {
      return false;
    }
  }
  return true;
}

NameClashes findNameClashes(const FileTableEntry* entries, uint64_t count) {
  uint64_t keyCount = 0;
  NameKey* keys = sortedNames(entries, count, true /* with files */, &keyCount);
  if (keys == nullptr) {
    return {true, true};
  }
  // Equal names sort together, directories before files.
  NameClashes clashes = {false, false};
  for (uint64_t i = 1; i < keyCount; i++) {
    if (keys[i].isFile && compareNames(keys[i - 1], keys[i]) == 0) {
      clashes.fileAndDirectory = clashes.fileAndDirectory || !keys[i - 1].isFile;
      clashes.twoFiles = clashes.twoFiles || keys[i - 1].isFile;
    }
  }
  free(keys);
  return clashes;
}

DirectoryOfFile* directoriesOnlyLaterFilesNeed(const FileTableEntry* entries, uint64_t count, uint64_t failedFile,
                                               uint64_t* directoryCount) {
  *directoryCount = 0;
  uint64_t keyCount = 0;
  NameKey* keys = sortedNames(entries, count, false /* directories only */, &keyCount);
  if (keys == nullptr) {
    return nullptr;
  }
  // Each directory (a run of names equal without regard to case) is kept, by one of its
  // spellings, unless a file up to the failed one lies below it.
  uint64_t kept = 0;
  for (uint64_t start = 0; start < keyCount;) {
    uint64_t end = start + 1;
    bool needed = static_cast<uint64_t>(keys[start].entry - entries) <= failedFile;
    while (end < keyCount && compareNames(keys[start], keys[end]) == 0) {
      needed = needed || static_cast<uint64_t>(keys[end].entry - entries) <= failedFile;
      end += 1;
    }
    if (!needed) {
      keys[kept++] = keys[start];
    }
    start = end;
  }
  // Deepest first: a directory can go only once it is empty.
  qsort(keys, kept, sizeof(NameKey), compareLengthsDeepestFirst);
  DirectoryOfFile* directories = static_cast<DirectoryOfFile*>(malloc((kept + 1) * sizeof(DirectoryOfFile)));
  if (directories != nullptr) {
    for (uint64_t i = 0; i < kept; i++) {
      directories[i] = {keys[i].entry, keys[i].length};
    }
    *directoryCount = kept;
  }
  free(keys);
  return directories;
}
