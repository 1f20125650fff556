#include "packer/inspect/table_reader.h"

#include "attached/attached_format.h"

PackResult readAttachedTable(const uint8_t* file, uint64_t fileSize, InspectedData* data) {
  *data = InspectedData();
  if (PackResult failure = locateAttachedData(file, fileSize, &data->location)) return failure;
  const uint8_t* attached = attachedStart(file, *data);
  FileTableCursor cursor = {};
  FormatFault fault = checkAttachedDataHeader(attached, data->location.size, &cursor);
  if (fault != FormatFault::None) {
    // A file that is not an executable is read as raw attached data; most such files are
    // simply something else, which the message says first.
    return refused(std::string(data->location.executable ? "" : "is not a packed executable, nor attached data as "
                                                                "'write' writes it: ") +
                   "bad attached data header: " + describeFormatFault(fault) + " (" +
                   std::to_string(data->location.size) + " bytes of attached data)");
  }
  data->fileTableSize = cursor.tableEnd - cursor.tableStart;
  data->compressedStreamSize = cursor.compressedStreamSize;
  data->streamOffset = cursor.tableEnd;
  bool last = cursor.tableEnd == cursor.tableStart;  // an empty table has no records at all
  while (!last) {
    uint64_t offset = cursor.position;
    FileTableEntry entry;
    fault = readFileTableRecord(attached, &cursor, &entry);
    if (fault != FormatFault::None) {
      return refused("bad file table record " + std::to_string(data->entries.size() + 1) + " at offset " +
                     std::to_string(offset) + ": " + describeFormatFault(fault));
    }
    InspectedEntry inspected;
    inspected.flags = entry.flags;
    inspected.size = entry.size;
    inspected.recordOffset = offset;
    for (uint32_t i = 0; i < entry.nameLength; i++) {
      inspected.name.push_back(static_cast<char16_t>(nameUnitAt(entry, i)));
    }
    if (entry.size > UINT64_MAX - data->contentSize) {
      return refused("the sizes in the file table add up to more than 2^64 bytes (at record " +
                     std::to_string(data->entries.size() + 1) + ")");
    }
    data->contentSize += entry.size;
    data->entries.push_back(std::move(inspected));
    last = (entry.flags & LastEntry) != 0;
  }
  fault = checkFileTableConsumed(cursor);
  if (fault != FormatFault::None) {
    return refused("bad file table: " + std::string(describeFormatFault(fault)) + " (record " +
                   std::to_string(data->entries.size()) + " is marked last, " +
                   std::to_string(cursor.tableEnd - cursor.position) + " bytes follow it)");
  }
  return std::nullopt;
}
