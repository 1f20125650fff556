// What output_file.h does the same on every host: checking the destination, the last step of a
// commit, and removing a work directory.
#include "packer/host/output_file.h"

#include "packer/names/windows_names.h"

namespace fs = std::filesystem;

fs::path outputDirectoryOf(const fs::path& destination) {
  return destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
}

PackResult checkOutputDestination(const fs::path& destination) {
  std::error_code code;
  if (fs::is_directory(destination, code)) {
    return refused(quotedHostName(destination.string()) + " is a directory; name the output file with -o");
  }
  fs::path directory = outputDirectoryOf(destination);
  if (!fs::is_directory(directory, code)) {
    return refused("the output directory " + quotedHostName(directory.string()) + " does not exist; create it first");
  }
  return std::nullopt;
}

PackResult PendingOutput::renameIntoPlace() {
  if (std::optional<std::string> error = moveIntoPlace(temporary_, destination_)) {
    return systemError("cannot write " + quotedHostName(destination_.string()) + ": " + *error);
  }
  committed_ = true;
  untrackTemporaryFile(trackingSlot_);
  trackingSlot_ = -1;
  return std::nullopt;
}

WorkDirectory::~WorkDirectory() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  untrackTemporaryFile(trackingSlot_);
}
