// Opening the table's files ahead of their writers. Under Wine every file costs the wineserver
// (which serves one request at a time) its creation, its first write (the handle's file is
// looked up once) and its close. In a tree of many small files the writers spend nearly all
// their time in those requests, the decoding thread waits for them, and the wineserver sits
// idle while the first files (in a real application the main module, often the largest) are
// decoded. So once the thread of directories_ahead.h has made the directories, it goes on to
// open the files after them, in table order, and binds each handle to its file with a write of
// nothing; a writer whose turn comes takes the open handle instead of creating the file.
//
// What stays on disk is still what writing the files one after another would leave:
//   - Only tables the directories are made ahead for (plain names), and only when no two files
//     share a name without regard to case: no file opened ahead can then be another file's.
//   - A file is opened ahead only while no writer has come to it; a writer that comes to a
//     file the thread has not opened creates it itself, as ever. A file the thread fails to
//     open is left to its writer, whose own attempt gives the failure in its turn.
//   - Each file is opened under the stop gate, held shared, after a look for a stop and for a
//     writer's failure, and its handle is parked in g_launchState.filesOpenedAhead before the
//     gate is released: a stop that has passed the gate closes every parked handle
//     (closeFilesOpenedAhead, launch_state.h) before it removes the directory.
//   - A file opened ahead that no writer took (after a writer's failure, a stop, damage) is
//     closed and deleted when extraction stops.
// As with the directories made ahead, one thing differs: the thread's first file may be
// created while the writer of the file before it is still creating that one, and where the
// file system gives short (8.3) names in the order things are made, two such files could get
// each other's.
//
// Where its state lives: the parked handles in g_launchState.filesOpenedAhead, because the
// console handler's stop path (child/directory_removal.h) closes them from its own thread,
// through launch_state.h, without calling into this module. Everything else (which file each
// place holds, how far the thread and the writers are, the stop asked of the thread) stays in
// files_ahead.cpp: only these functions read it, on the thread of directories_ahead.h and the
// writers, all within one extractFilesOrAbort.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "attached/attached_format.h"

// At most kFilesOpenedAheadLimit files (attached/extraction_state.h) are open ahead of the
// writers at once.

// On the decoding thread, before the first file is handed over: nothing is open ahead, nothing
// has been asked for.
void resetFilesAhead();

// On the thread of directories_ahead.h once the directories are made: opens the files of
// entries (the table's first count files) ahead of their writers until every file is opened or
// taken, a file fails to open, writerFailed (asked before each file) says a writer has failed,
// or stopOpeningFilesAhead is called.
void openFilesAhead(const FileTableEntry* entries, uint64_t count, bool (*writerFailed)());

// On a writer in its turn for file, holding the stop gate with no stop seen: the file's handle
// opened ahead, or INVALID_HANDLE_VALUE when the writer must create the file itself. Writers
// ask in table order; a file not asked for is never asked for later.
HANDLE takeFileOpenedAhead(uint64_t file);

// Makes openFilesAhead return soon. Called before the thread is waited for.
void stopOpeningFilesAhead();

// Once openFilesAhead has returned and every writer has finished: closes each file opened
// ahead that no writer took and deletes it (entries as given to openFilesAhead).
void discardFilesOpenedAhead(const FileTableEntry* entries);
