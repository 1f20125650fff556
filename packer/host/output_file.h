// Output that appears whole or not at all: it is written under a temporary name in its
// destination's directory and renamed into place once complete, so a failed or interrupted run
// leaves neither a half-written file nor a changed destination. Every file braxel-pack writes
// goes this way: its outputs, beside a destination named by path, and the files of 'extract',
// in a directory opened without following links. An interrupted run (SIGINT, SIGTERM, SIGHUP;
// on Windows Ctrl+C, Ctrl+Break and closing the console) removes the temporary files of its
// outputs before it ends.
//
// output_file.cpp holds the steps, on the entries of an open directory (directory_entries.h);
// output_file_linux.cpp and output_file_windows.cpp what the two hosts do differently: the
// interrupt handler, the seed of the temporary names, permissions and flushing, and making a
// work directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "packer/host/unique_fd.h"
#include "packer/pack_failure.h"

class PendingOutput {
 public:
  PendingOutput() = default;
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;
  // Removes the temporary file unless commit succeeded.
  ~PendingOutput();

  // Creates the temporary file in destination's directory under a hidden name that says whose
  // it is (".NAME.XXXXXX"), known to the interrupt handler. A destination that is a directory
  // is refused. Temporary files and work directories that an earlier run for the same
  // destination left there (killed before it could remove them) are removed first, when no
  // other run of braxel-pack writes into that directory (claimOutputDirectory) and this is the
  // run's first output there.
  PackResult create(const std::filesystem::path& destination);

  // Creates the temporary file in directory for its entry name, under a hidden name of its own
  // (".braxel-extract-XXXXXX", however long name is), for one file of a tree written below a
  // directory: not known to the interrupt handler, and not flushed to disk one by one. shown
  // names the entry in messages. The rename replaces a link of that name instead of following
  // it; when it fails, the failure keeps its cause (IsADirectory, NameTooLong) for the caller.
  PackResult createIn(UniqueFd directory, const std::string& name, const std::string& shown);

  // The temporary file's path, for another writer: a linker, or another PendingOutput whose
  // destination it is. This object writes no more to it and closes its own descriptor, since
  // Windows lets no one else write or replace a file that is open.
  const std::filesystem::path& temporaryPath();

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
  PackResult createTemporary(const std::string& prefix);
  PackResult renameIntoPlace();

  UniqueFd directory_;                    // where the temporary file and the destination are
  std::string name_;                      // the destination's name in directory_
  std::string temporary_;                 // the temporary file's name in directory_; empty: none
  std::filesystem::path temporaryPath_;   // create's: the temporary file's path
  std::string shownTemporary_;            // what a failure to write or finish names
  std::string shownDestination_;          // what a failure to rename names
  bool durable_ = true;                   // flushed to disk before the rename
  UniqueFd file_;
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

// What output_file_linux.cpp and output_file_windows.cpp each give output_file.cpp; nothing
// else calls them.
//
// Makes the interrupt handler remove path (a file, or a work directory with the files in it)
// when the run is interrupted; returns its slot for untrackTemporaryFile, -1 when it cannot.
int trackTemporaryFile(const std::filesystem::path& path, bool directory);
// Forgets the temporary file or work directory that the interrupt handler knows at slot (-1:
// none), so that an interrupted run no longer removes it.
void untrackTemporaryFile(int slot);
// A seed for the random part of temporary names that differs in every run.
unsigned temporaryNameSeed();
// Gives the open file the permissions of a newly created file (of a program when executable)
// and, when durable, flushes it to disk. The failure is the system's words.
PackResult finishFile(const UniqueFd& file, bool executable, bool durable);
// Gives the file name in directory, which another program wrote, the permissions of a newly
// created program. The failure is the system's words.
PackResult finishProgramOutput(const UniqueFd& directory, const std::string& name);
// Creates the directory at path for this user alone; an existing one gives the cause Exists.
PackResult createWorkDirectory(const std::filesystem::path& path);
// Claims directory for this run's temporary files, until the process ends: every run of
// braxel-pack holds a shared claim on the directories it writes outputs into. When this run is
// the only one to claim it, so that temporary files found there are left over from runs that
// ended without removing them (killed, or the machine stopped), whileAlone runs first, while
// no other run can claim it. Only the first claim of a directory in a run can be alone; a host
// that cannot tell never runs whileAlone.
void claimOutputDirectory(const std::filesystem::path& directory, const std::function<void()>& whileAlone);
