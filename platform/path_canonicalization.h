// Canonical forms of executable paths, so that one executable reached under different
// spellings (a link, a "\\?\" prefix, long or short directory names) compares equal.
// Both operations work in place and never write past capacity (characters, terminator
// included); a result that would not fit ends the process abnormally.
#pragma once

#include <stdint.h>

// Replaces path by the final path of the file it names, without the "\\?\" prefix for drive
// and network paths. A file that cannot be opened leaves the path unchanged.
void resolveFinalPathOrAbort(wchar_t* path, uint32_t capacity);

// Replaces everything before the last backslash by its short (8.3) form and keeps the last
// component as it is. A directory part without a short form stays unchanged.
void shortenDirectoryPartOrAbort(wchar_t* path, uint64_t capacity);

// The prefix rules that resolveFinalPathOrAbort applies to a final path: "\\?\" followed by a drive
// letter and a colon loses the prefix, "\\?\UNC\server\share" becomes "\\server\share", and
// every other form (a volume without a drive letter) keeps its prefix. In place.
void removeFinalPathPrefix(wchar_t* path);

// resolveFinalPathOrAbort, then shortenDirectoryPartOrAbort, on the same buffer.
void canonicalizeExecutablePath(wchar_t* path, uint32_t capacity);
