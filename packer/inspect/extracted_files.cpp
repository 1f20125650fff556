#include "packer/inspect/extracted_files.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "packer/host/directory_entries.h"
#include "packer/host/no_follow_open.h"
#include "packer/host/output_file.h"
#include "packer/names/name_rules.h"
#include "packer/utf.h"

namespace {

// A name that Windows takes but this host's file system cannot: the input is sound, yet it
// cannot be extracted here.
PackResult nameTooLong(const std::string& shown) {
  return refused(inQuotes(shown) + " is longer than this file system allows in a name; extract it on "
                 "a file system with longer names (or on Windows)");
}

PackResult directoryInTheWay(const std::string& shown) {
  return refused(inQuotes(shown) + " is a directory already; extract into an empty directory");
}

// Commits one extracted file, written through a temporary file in its directory: the rename
// over its name replaces a link of that name instead of following it, and what stands in its
// way is the user's to clear.
PackResult finishEntry(PendingOutput* file, const std::string& shown) {
  PackResult failure = file->commit();
  if (failure && (failure->cause == SystemCause::IsADirectory || failure->cause == SystemCause::Exists)) {
    return directoryInTheWay(shown);
  }
  if (failure && failure->cause == SystemCause::NameTooLong) return nameTooLong(shown);
  return failure;
}

// An entry's name as host path components and as messages show it below the directory.
struct EntryPath {
  std::vector<std::string> components;
  std::string shown;
};

EntryPath entryPath(const std::u16string& name, const std::string& shownDirectory) {
  EntryPath path{{}, shownDirectory};
  for (const std::u16string& component : splitTableName(name)) {
    path.components.push_back(utf16ToUtf8(component));
    path.shown += "/" + printableHostName(path.components.back());
  }
  return path;
}

// Opens the directory that holds the entry at path, never through a symbolic link, creating
// missing ones when create is set. Without create, a missing one ends the walk with success
// and an invalid result.
PackResult openParent(const UniqueFd& directory, const std::string& shownDirectory, const EntryPath& path,
                      bool create, UniqueFd* result) {
  NoFollowLeaf leaf = create ? NoFollowLeaf::CreatedDirectory : NoFollowLeaf::Directory;
  return openNoFollow(directory, path.components, path.components.size() - 1, leaf,
                      [&](const NoFollowStop& stop) -> PackResult {
                        std::string shown = shownDirectory;
                        for (size_t i = 0; i <= stop.component; i++) {
                          shown += "/" + printableHostName(path.components[i]);
                        }
                        switch (stop.reason) {
                          case SystemCause::Link:
                          case SystemCause::NotADirectory:
                            // A link is never followed, and a file never replaced by a directory.
                            return refused(inQuotes(shown) +
                                           (stop.reason == SystemCause::Link ? " is a symbolic link"
                                                                             : " is not a directory") +
                                           "; extract does not follow links or replace files with "
                                           "directories: extract into an empty directory");
                          case SystemCause::NameTooLong:
                            return nameTooLong(shown);
                          case SystemCause::Missing:
                            if (!create) return std::nullopt;
                            break;
                          default:
                            break;
                        }
                        return systemError((stop.creating ? "cannot create " : "cannot open ") + inQuotes(shown) +
                                           ": " + stop.systemText);
                      },
                      result);
}

// Before anything is written: what is already in the directory must not stand in the way
// of any entry, so that a refusal leaves the directory as it was.
PackResult checkExistingEntries(const InspectedData& data, const UniqueFd& directory,
                                const std::string& shownDirectory, const std::vector<bool>* leaveOut) {
  for (size_t index = 0; index < data.entries.size(); index++) {
    const InspectedEntry& entry = data.entries[index];
    if (leaveOut && (*leaveOut)[index]) continue;
    EntryPath path = entryPath(entry.name, shownDirectory);
    UniqueFd parent;
    if (PackResult failure = openParent(directory, shownDirectory, path, false, &parent)) return failure;
    EntryStatus status;
    if (parent.valid() && !inspectEntry(parent, path.components.back(), &status) &&
        status.kind == EntryStatus::Directory) {
      return directoryInTheWay(path.shown);
    }
  }
  return std::nullopt;
}

}  // namespace

PackResult extractAttachedData(const uint8_t* file, const InspectedData& data, const UniqueFd& directory,
                               const std::string& shownDirectory, uint64_t windowLimit) {
  if (PackResult failure = verifyAttachedData(file, data, windowLimit)) return failure;
  return writeVerifiedFiles(file, data, directory, shownDirectory, windowLimit);
}

PackResult writeVerifiedFiles(const uint8_t* file, const InspectedData& data, const UniqueFd& directory,
                              const std::string& shownDirectory, uint64_t windowLimit,
                              const std::vector<bool>* leaveOut, std::vector<std::string>* leftOutBytes) {
  if (leaveOut && leaveOut->size() != data.entries.size()) return systemError("leaveOut does not fit the table");
  if (leftOutBytes) leftOutBytes->assign(data.entries.size(), std::string());
  if (PackResult failure = checkExistingEntries(data, directory, shownDirectory, leaveOut)) return failure;
  size_t index = 0;        // the entry being written
  uint64_t remaining = 0;  // its bytes still to come
  std::unique_ptr<PendingOutput> current;
  bool leavingOut = false;  // the entry's bytes are decoded, not written
  std::string currentShown;
  // Opens the file of the next entry with contents, and writes every empty one on the way.
  auto openNext = [&]() -> PackResult {
    for (; index < data.entries.size(); index++) {
      const InspectedEntry& entry = data.entries[index];
      if (leaveOut && (*leaveOut)[index]) {
        if (entry.size == 0) continue;
        leavingOut = true;
        remaining = entry.size;
        return std::nullopt;
      }
      EntryPath path = entryPath(entry.name, shownDirectory);
      UniqueFd parent;
      if (PackResult failure = openParent(directory, shownDirectory, path, true, &parent)) return failure;
      auto opened = std::make_unique<PendingOutput>();
      if (PackResult failure = opened->createIn(std::move(parent), path.components.back(), path.shown)) return failure;
      if (entry.size > 0) {
        current = std::move(opened);
        currentShown = path.shown;
        remaining = entry.size;
        return std::nullopt;
      }
      if (PackResult failure = finishEntry(opened.get(), path.shown)) return failure;
    }
    return std::nullopt;
  };
  if (PackResult failure = openNext()) return failure;
  PackResult failure = decodeAttachedStream(file, data, windowLimit, [&](const uint8_t* bytes, size_t size) -> PackResult {
    while (size > 0) {
      if (!current && !leavingOut) {
        return systemError("the input changed while it was extracted: it decodes to more bytes");
      }
      size_t piece = static_cast<size_t>(std::min<uint64_t>(size, remaining));
      std::string_view written(reinterpret_cast<const char*>(bytes), piece);
      if (leavingOut) {
        if (leftOutBytes) (*leftOutBytes)[index] += written;
      } else if (PackResult failure = current->write(written)) {
        return failure;
      }
      bytes += piece, size -= piece, remaining -= piece;
      if (remaining == 0) {
        if (current) {
          if (PackResult failure = finishEntry(current.get(), currentShown)) return failure;
        }
        current.reset();
        leavingOut = false;
        index++;
        if (PackResult failure = openNext()) return failure;
      }
    }
    return std::nullopt;
  });
  if (failure) return failure;
  if (current || leavingOut || index != data.entries.size()) {
    return systemError("the input changed while it was extracted: it decodes to fewer bytes");
  }
  return std::nullopt;
}
