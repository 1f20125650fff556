// Output that appears whole or not at all: it is written beside its destination under a
// temporary name and renamed into place once complete, so a failed or interrupted run
// leaves neither a half-written file nor a changed destination. An interrupted run (SIGINT,
// SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console) removes its
// temporary files before it ends. output_file_linux.cpp and output_file_windows.cpp hold the
// two ways of doing it, output_file.cpp what the two do the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packer/pack_failure.h"
#include "packer/host/unique_fd.h"

class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the temporary file unless commit succeeded.
  ~PendingOutput();

  // Creates the temporary file in destination's directory. A destination that is a
  // directory is refused.
  PackResult create(const std::filesystem::path& destination);

  int fd() const { return file_.get(); }
  const std::filesystem::path& temporaryPath() const { return temporary_; }

  // Writes all of bytes at the current position.
  PackResult write(std::string_view bytes);
  // Writes bytes at offset without moving the current position.
  PackResult writeAt(uint64_t offset, std::string_view bytes);

  // Gives the file the permissions of a newly created file (of a program, as a linker gives
  // them, when executable), flushes it to disk and renames it to the destination.
  PackResult commit(bool executable = false);

  // For a file that another program wrote at temporaryPath() (the linker): gives it the
  // permissions of a newly created executable, as that program would have, and renames it to
  // the destination.
  PackResult commitProgramOutput();

 private:
  PackResult renameIntoPlace();

  UniqueFd file_;
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  bool committed_ = false;
  int trackingSlot_ = -1;  // where the interrupt handler knows the temporary file
};

// Makes sure the destination's directory can take a file, without creating anything.
PackResult checkOutputDestination(const std::filesystem::path& destination);
// The directory the destination goes into ("." for a bare name).
std::filesystem::path outputDirectoryOf(const std::filesystem::path& destination);

// A directory for the intermediate files of one output, beside its destination (the linker's
// object files): removed with everything in it when this object goes away, and by an
// interrupted run like the temporary files above. It holds files only.
class WorkDirectory {
 public:
  WorkDirectory() = default;
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;
  ~WorkDirectory();

  PackResult create(const std::filesystem::path& destination);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int trackingSlot_ = -1;  // where the interrupt handler knows the directory
};

// The two primitives that output_file_linux.cpp and output_file_windows.cpp each give
// output_file.cpp; nothing else calls them.
//
// Forgets the temporary file or work directory that the interrupt handler knows at slot (-1:
// none), so that an interrupted run no longer removes it.
void untrackTemporaryFile(int slot);
// Renames temporary to destination, replacing a file there; on failure, the system's words for
// the error.
std::optional<std::string> moveIntoPlace(const std::filesystem::path& temporary,
                                         const std::filesystem::path& destination);
