// What output_file.h does the same on every host: checking the destination.
#include "packer/output_file.h"

#include "packer/windows_names.h"

namespace fs = std::filesystem;

// A bare name such as "out.exe" has an empty parent path, which is_directory would not accept, so
// it becomes ".".
fs::path outputDirectoryOf(const fs::path& destination) {
  return destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
}

PackResult checkOutputDestination(const fs::path& destination) {
  std::error_code code;
  // The error_code overloads do not throw; a path that cannot be inspected counts as no directory.
  if (fs::is_directory(destination, code)) {
    return refused(quotedHostName(destination.string()) + " is a directory; name the output file with -o");
  }
  fs::path directory = outputDirectoryOf(destination);
  if (!fs::is_directory(directory, code)) {
    return refused("the output directory " + quotedHostName(directory.string()) + " does not exist; create it first");
  }
  return std::nullopt;
}
