/*
 * Builds the path of an extracted file from the extraction directory and an entry's name, and
 * creates that file. Both the reading of a record and the filling of the shared
 * g_launchState.targetPath go through composeTargetPath, so one length rule decides for both.
 */
#include "attached/target_path.h"

#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"

bool composeTargetPath(wchar_t* target, const FileTableEntry& entry) {
  uint64_t directoryLength = boundedWideLengthOrAbort(g_launchState.extractionDirectory, kPathCapacity);
  uint64_t length = 0;
  target[0] = L'\0';
  appendWideOrAbort(target, kPathCapacity, &length, g_launchState.extractionDirectory, directoryLength);
  // Always a separator, even after a directory that ends in one.
  appendWideCharOrAbort(target, kPathCapacity, &length, L'\\');
  // Checked before appending, so that a long name is reported to the caller. length already counts
  // the separator, and one unit stays free for the terminator: after 100 units a name may have
  // 3,995.
  if (length + entry.nameLength > kPathCapacity - 1) {
    return false;
  }
  for (uint32_t i = 0; i < entry.nameLength; i++) {
    appendWideCharOrAbort(target, kPathCapacity, &length, static_cast<wchar_t>(nameUnitAt(entry, i)));
  }
  return true;
}

bool readExtractableEntry(FileTableCursor* cursor, wchar_t* target, FileTableEntry* entry) {
  // The order matters: entry is used only once its record was accepted.
  return readFileTableRecord(g_launchState.attachedData, cursor, entry) == FormatFault::None &&
         composeTargetPath(target, *entry) && !(entry->flags & SecondString);
}

void buildTargetPathOrAbort(const FileTableEntry& entry) {
  if (!composeTargetPath(g_launchState.targetPath, entry)) {
    fatalHeaderError();
  }
}

HANDLE createNewTarget(const wchar_t* path) {
  return CreateFileW(path, GENERIC_WRITE, 0 /* no sharing: a second name for an open file fails */,
                     nullptr /* security inherited from the directory */, CREATE_NEW, 0, nullptr);
}
