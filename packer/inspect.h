// Reading a launcher executable or raw attached data back: the file table (list), every rule
// of the format down to the last decoded byte (verify), and the files themselves (extract).
//
// The steps build on each other: readAttachedTable locates the data and walks the table;
// verifyAttachedData decodes the whole stream and checks what the table says about it;
// extractAttachedData writes the files, but only after verifying everything, so damaged or
// hostile input writes nothing. All of them work on the file's bytes in memory and check
// every offset and length read from them first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/attached_locator.h"
#include "packer/pack_failure.h"
#include "packer/unique_fd.h"

// The decoder's window limit, the launcher's: zstd's default of 2^27 bytes.
inline constexpr uint64_t kLauncherWindowLimit = uint64_t{1} << 27;

struct InspectedEntry {
  uint32_t flags = 0;
  uint64_t size = 0;
  std::u16string name;
  uint64_t recordOffset = 0;  // where the record starts in the attached data
};

struct InspectedData {
  AttachedLocation location;
  uint64_t fileTableSize = 0;
  uint64_t compressedStreamSize = 0;
  uint64_t streamOffset = 0;  // where the stream starts in the attached data
  std::vector<InspectedEntry> entries;
  uint64_t contentSize = 0;  // the sum of the entries' sizes
};

// What the zstd frame header at the start of the stream declares.
struct FrameInfo {
  uint64_t windowSize = 0;
  std::optional<uint64_t> contentSize;  // when the frame records it
  bool checksum = false;
};

// Locates the attached data in file (see locateAttachedData), applies the header rules and
// reads every record up to the one marked last, which must end the table exactly. Faults
// are refusals that say which rule broke, and where.
PackResult readAttachedTable(const uint8_t* file, uint64_t fileSize, InspectedData* data);

// Reads the frame header at the start of the stream; refuses a stream that does not start
// with a zstd frame.
PackResult readFrameInfo(const uint8_t* file, const InspectedData& data, FrameInfo* frame);

// Applies the name checks of 'write' to every entry: each name must extract on Windows
// exactly as written and stay below the extraction directory (see windows_names.h), no two
// may collide (equal but for letter case, a file where another entry needs a directory, a
// short-name form beside a name that gets a short-name alias).
PackResult checkEntryNames(const InspectedData& data);

// Everything the launcher and 'write' rely on beyond the table: at least one file, no entry
// with a second string, names as checkEntryNames wants them, a frame with a window of at
// most windowLimit that decodes without error to exactly the sum of the entries' sizes and
// ends exactly at the end of the stream, and after the stream either nothing or the padding
// and trailer that 'write' puts there.
PackResult verifyAttachedData(const uint8_t* file, const InspectedData& data,
                              uint64_t windowLimit = kLauncherWindowLimit);

// Verifies everything (verifyAttachedData), then writes every file below the directory
// directoryFd, creating subdirectories. Never follows a symbolic link below directoryFd:
// a link where a directory is needed is refused, and a file replaces whatever entry has its
// name (through a temporary file and a rename), so nothing is written outside. shownDirectory
// names the directory in messages.
PackResult extractAttachedData(const uint8_t* file, const InspectedData& data, int directoryFd,
                               const std::string& shownDirectory,
                               uint64_t windowLimit = kLauncherWindowLimit);

// The writing half of extractAttachedData, for a caller that has verified data already.
PackResult writeVerifiedFiles(const uint8_t* file, const InspectedData& data, int directoryFd,
                              const std::string& shownDirectory,
                              uint64_t windowLimit = kLauncherWindowLimit);

// A file's contents mapped read-only into memory.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Refuses what is not a regular file; a failed call is a system error. The messages do
  // not name the file: the caller puts its name first.
  PackResult open(const std::filesystem::path& path);
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool mapped_ = false;
};

// A name from the table as host text for messages and listings (UTF-8, '\' kept, anything
// unprintable escaped).
std::string printableEntryName(const std::u16string& name);
