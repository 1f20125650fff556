// The launcher's reading of its compiled-in attached data. Every fault ends the process with
// "Error, couldn't find attached data header." and exit code 2; these functions return only
// on success.
#pragma once

#include "attached/attached_format.h"

// The attached data compiled into the executable. braxel-pack link writes an object file
// that defines both in the read-only section ".braxel".
extern "C" const uint8_t braxelAttachedData[];
extern "C" const uint64_t braxelAttachedDataSize;

// Applies the header rules to g_launchState.attachedData and sets up the file table cursor.
void validateAttachedDataHeaderOrAbort();

// Reads and validates the record at the cursor and moves the cursor past it.
FileTableEntry readFileTableEntryOrAbort(FileTableCursor* cursor);

// After the walk: the cursor must stand exactly at the end of the table.
void checkFileTableEndOrAbort(const FileTableCursor& cursor);
