// Making the table's directories ahead of the writers. A writer creates a file only in its turn
// (file_writers.h), and a file in a directory not made yet first makes it; under Wine each
// directory costs about as much as a file, so in a tree of many directories the writers fall
// behind the decoding. While the decoding thread is still on the first files (in a real
// application the main module, often the largest file), a thread of its own makes the
// directories of every file, in table order, and then opens the files (files_ahead.h).
//
// What stays on disk is still what writing the files one after another would leave:
//   - It makes nothing unless every name in the table is plain: printable ASCII only, no "~"
//     (a short name could then reach another entry), no ':' or '/', no empty, "." or ".."
//     component, none that ends in a dot or a space, and no file whose path, compared without
//     regard to case, is also the path of a directory of another file. Then no directory made
//     early can change what happens to any file. (The names are judged by name_analysis.h.)
//   - It stops at the first record the walk would refuse, when a writer fails (it asks the
//     function the walk gave it; it never calls into the writers), and when the pool stops;
//     each directory is made under the stop gate, held shared, after a look for a stop.
//   - After a writer's failure, the directories that only files after the failed one need
//     are removed again, whoever made them (removeDirectoriesOfFilesAfter).
// One thing differs: a directory is made before files that precede it in the table, and
// where the file system gives short (8.3) names, it gives them in the order things are made,
// so a directory's short name may not be the one a file-by-file extraction would give.
//
// Its state (whether the thread runs, the stop asked of it, the table it read, the writers'
// failure it asks) stays in directories_ahead.cpp, not in g_launchState: only these functions
// and the thread read it, all within one extractFilesOrAbort, and no console handler needs
// it, since a console event reaches the thread through g_launchState.stopRequested and the
// stop gate like every other extraction thread.
#pragma once

#include <stdint.h>

#include "attached/attached_format.h"

// Tables with fewer files than this make no thread for it: their directories cost less than
// the thread's start.
inline constexpr uint64_t kFilesForDirectoriesAhead = 32;

// On the decoding thread, once the extraction directory exists: starts making the directories
// of the table's files, then opening its files (files_ahead.h), when the table holds enough
// files. tableStart is the cursor at the table's first file; writerFailed (never null) says
// whether a writer has failed, from any thread, and the thread stops once it does. Nothing
// happens when no thread can be had.
void startMakingDirectoriesAhead(const FileTableCursor& tableStart, bool (*writerFailed)());

// Stops making directories and opening files, waits until the thread has stopped, and
// discards the files it opened that no writer took (files_ahead.h). Called once every writer
// has finished, before anything is reported or removed.
void stopMakingDirectoriesAhead();

// After a writer failed on failedFile, the thread has stopped and the files after failedFile
// were deleted: removes, deepest first, each directory of a later file that no file up to
// failedFile lies in, so that what stays is what writing the files one after another would
// have left. Only tables of plain names (above); a directory that is not empty stays.
void removeDirectoriesOfFilesAfter(uint64_t failedFile);
