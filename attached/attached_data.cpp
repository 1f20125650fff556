#include "attached/attached_data.h"

#include "launcher/launch_state.h"
#include "platform/fatal_error.h"

void validateAttachedDataHeaderOrAbort() {
  if (checkAttachedDataHeader(g_launchState.attachedData, g_launchState.attachedDataSize,
                              &g_launchState.fileTableCursor) != FormatFault::None) {
    fatalHeaderError();
  }
}

FileTableEntry readFileTableEntryOrAbort(FileTableCursor* cursor) {
  FileTableEntry entry = {};
  if (readFileTableRecord(g_launchState.attachedData, cursor, &entry) != FormatFault::None) {
    fatalHeaderError();
  }
  return entry;
}

void checkFileTableEndOrAbort(const FileTableCursor& cursor) {
  if (checkFileTableConsumed(cursor) != FormatFault::None) {
    fatalHeaderError();
  }
}
