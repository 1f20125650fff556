/*
 * Turns the bytes of a launcher or of raw attached data into a table of entries, proves that
 * names, sizes and compressed stream agree, and writes the files out. A MappedFile supplies the
 * bytes, readAttachedTable fills the InspectedData that the later steps take as input, and
 * verification and extraction both run the stream through decodeStream with a different sink.
 * Extraction therefore decodes twice: once to check, once to write. A PackResult that holds a
 * value is a failure and std::nullopt is success, which is why failures are passed on with "if
 * (PackResult failure = ...)".
 */
#include "packer/inspect.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ZSTD_getFrameHeader, to read the window size the frame declares.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "attached/attached_format.h"
#include "packer/attached_writer.h"
#include "packer/windows_names.h"

namespace fs = std::filesystem;

namespace {

std::string inQuotes(const std::string& text) { return "'" + text + "'"; }

std::string entryLabel(const InspectedData& data, size_t index) {
  return "file " + std::to_string(index + 1) + " of the table (" +
         inQuotes(printableEntryName(data.entries[index].name)) + ")";
}

// Offsets kept in InspectedData, such as streamOffset and recordOffset, count from this address
// and not from the start of the file.
const uint8_t* attachedStart(const uint8_t* file, const InspectedData& data) {
  return file + data.location.offset;
}

// Decodes the stream with the library's default parameters and a window of at most
// windowLimit, handing every decoded piece to sink. A sink that returns a failure stops the
// decoding with it. Refuses a damaged or cut-off frame and bytes after the frame.
PackResult decodeStream(const uint8_t* stream, uint64_t streamSize, uint64_t windowLimit,
                        const std::function<PackResult(const uint8_t*, size_t)>& sink) {
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return systemError("cannot create a zstd decompression context");
  // zstd takes its limit as a power of two, so the loop finds the smallest exponent from 10 to 31
  // that covers windowLimit: 2^27 gives 27, and 100,000,000 gives 27 as well. The exact comparison
  // with windowLimit is made in verifyAttachedData.
  unsigned windowLog = 10;
  while ((uint64_t{1} << windowLog) < windowLimit && windowLog < 31) windowLog++;
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, static_cast<int>(windowLog));
  std::vector<uint8_t> staging(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input = {stream, static_cast<size_t>(streamSize), 0};
  for (;;) {
    // The same staging buffer is reused in each round, so a sink must finish with the bytes before
    // it returns.
    ZSTD_outBuffer output = {staging.data(), staging.size(), 0};
    size_t result = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(result)) {
      return refused(std::string("the compressed stream is damaged: ") + ZSTD_getErrorName(result));
    }
    // The output goes to the sink before the end of the frame is looked at, because the call that
    // completes the frame can also deliver its last bytes.
    if (output.pos > 0) {
      if (PackResult failure = sink(staging.data(), output.pos)) return failure;
    }
    // Zero means that the frame is complete and fully flushed. Another call would start on a new
    // frame, so leftover input has to be refused here.
    if (result == 0) {
      if (input.pos != input.size) {
        return refused("the compressed stream holds " + std::to_string(input.size - input.pos) +
                       " bytes after the end of its zstd frame");
      }
      return std::nullopt;
    }
    // Running out of input is not enough to call the stream cut off: a full output buffer may mean
    // that the decoder still holds data, and another round fetches it. Only with room left in the
    // output is it certain that no progress is possible. An empty stream ends here too.
    if (input.pos == input.size && output.pos < output.size) {
      return refused("the compressed stream is cut off before the end of its zstd frame");
    }
  }
}

bool hasUnpairedSurrogate(const std::u16string& name) {
  for (size_t i = 0; i < name.size(); i++) {
    char16_t unit = name[i];
    // A high surrogate followed by a low one is a valid pair, and both units are skipped. D83D
    // DE00 passes, while DE00 D83D fails at its first unit, since a low surrogate is only accepted
    // as the second half of a pair.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      i++;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Returns at least one component, even for an empty name, and keeps empty components: "a\\b" with
// two separators gives "a", "" and "b". Callers rely on this when they use back() and size() - 1
// without a check.
std::vector<std::u16string> splitName(const std::u16string& name) {
  std::vector<std::u16string> components;
  size_t start = 0;
  for (;;) {
    size_t end = name.find(u'\\', start);
    components.push_back(name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) return components;
    start = end + 1;
  }
}

std::u16string joinComponents(const std::vector<std::u16string>& components, size_t count) {
  std::u16string joined;
  for (size_t i = 0; i < count; i++) {
    if (i > 0) joined += u'\\';
    joined += components[i];
  }
  return joined;
}

}  // namespace

std::string printableEntryName(const std::u16string& name) { return printableHostName(utf16ToUtf8(name)); }

// Resets data first and fills it as it goes, so after a refusal it may hold only part of the
// table. The functions that take an InspectedData expect one from a successful call.
PackResult readAttachedTable(const uint8_t* file, uint64_t fileSize, InspectedData* data) {
  *data = InspectedData();
  std::string problem = locateAttachedData(file, fileSize, &data->location);
  if (!problem.empty()) return refused(problem);
  const uint8_t* attached = attachedStart(file, *data);
  FileTableCursor cursor = {};
  FormatFault fault = checkAttachedDataHeader(attached, data->location.size, &cursor);
  if (fault != FormatFault::None) {
    return refused(std::string("bad attached data header: ") + describeFormatFault(fault) + " (" +
                   std::to_string(data->location.size) + " bytes of attached data)");
  }
  data->fileTableSize = cursor.tableEnd - cursor.tableStart;
  data->compressedStreamSize = cursor.compressedStreamSize;
  data->streamOffset = cursor.tableEnd;
  bool last = cursor.tableEnd == cursor.tableStart;  // an empty table has no records at all
  while (!last) {
    // Remembered before the read moves the cursor, so that both the error message and recordOffset
    // give the record's start.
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
    // Compares with the room that is left, since the sum itself could wrap. With contentSize at
    // 2^64 - 10 the room is 9: a size of 9 is accepted and 10 is refused. The check on decoded
    // bytes in verifyAttachedData depends on this total being true.
    if (entry.size > UINT64_MAX - data->contentSize) {
      return refused("the sizes in the file table add up to more than 2^64 bytes (at record " +
                     std::to_string(data->entries.size() + 1) + ")");
    }
    data->contentSize += entry.size;
    data->entries.push_back(std::move(inspected));
    last = (entry.flags & LastEntry) != 0;
  }
  // The loop stops at the record flagged as last, wherever that is, so bytes between it and
  // tableEnd are only noticed here.
  fault = checkFileTableConsumed(cursor);
  if (fault != FormatFault::None) {
    return refused("bad file table: " + std::string(describeFormatFault(fault)) + " (record " +
                   std::to_string(data->entries.size()) + " is marked last, " +
                   std::to_string(cursor.tableEnd - cursor.position) + " bytes follow it)");
  }
  return std::nullopt;
}

PackResult readFrameInfo(const uint8_t* file, const InspectedData& data, FrameInfo* frame) {
  const uint8_t* stream = attachedStart(file, data) + data.streamOffset;
  ZSTD_frameHeader header;
  // The call has three outcomes: an error code when the bytes are no zstd frame, a positive number
  // when more bytes are needed to read the header, and zero when header is filled in.
  size_t result = ZSTD_getFrameHeader(&header, stream, static_cast<size_t>(data.compressedStreamSize));
  if (ZSTD_isError(result)) {
    return refused("the compressed stream does not start with a zstd frame");
  }
  if (result > 0) {
    return refused("the compressed stream is cut off within its zstd frame header (" +
                   std::to_string(data.compressedStreamSize) + " bytes)");
  }
  // The header reader also accepts skippable frames, which carry no compressed data, so success
  // alone does not show that there is content to decode.
  if (header.frameType != ZSTD_frame) {
    return refused("the compressed stream starts with a skippable frame, not a zstd frame of data");
  }
  frame->windowSize = header.windowSize;
  // The library marks a missing size with a special value; turning it into nullopt keeps that
  // value from being shown or compared as a real size.
  frame->contentSize = header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN
                           ? std::nullopt
                           : std::optional<uint64_t>(header.frameContentSize);
  frame->checksum = header.checksumFlag != 0;
  return std::nullopt;
}

// Walks each name one prefix at a time, so directories are compared as well as files. For
// "lib\a.dll" the prefixes are "lib" and "lib\a.dll". The maps collect what earlier entries have
// claimed, and a conflict is reported against the entry that is being added.
PackResult checkEntryNames(const InspectedData& data) {
  std::set<std::u16string> fileKeys;                         // every file, case-insensitively
  std::map<std::u16string, std::u16string> directoryKeys;    // every directory on the way, as first seen
  std::map<std::u16string, std::pair<std::u16string, size_t>> caseKeys;  // every prefix: spelling, entry
  std::map<std::u16string, std::set<std::u16string>> directoryEntries;  // directory key -> its entries
  for (size_t index = 0; index < data.entries.size(); index++) {
    const std::u16string& name = data.entries[index].name;
    std::string label = entryLabel(data, index);
    if (hasUnpairedSurrogate(name)) {
      return refused(label + " holds an unpaired UTF-16 surrogate, which no file name on the host can hold");
    }
    std::vector<std::u16string> components = splitName(name);
    for (const std::u16string& component : components) {
      std::string problem = windowsComponentProblem(component);
      if (!problem.empty()) return refused(label + " " + problem);
    }
    for (size_t depth = 1; depth <= components.size(); depth++) {
      std::u16string prefix = joinComponents(components, depth);
      std::u16string key = caseInsensitiveKey(prefix);
      // The first entry to use a prefix fixes its spelling. After "lib\a.dll", the name
      // "Lib\b.dll" is refused at depth 1, because its key is already present with the spelling
      // "lib". An identical spelling passes, as two files may share a directory; a repeated file
      // is caught by fileKeys below.
      auto [place, added] = caseKeys.emplace(key, std::make_pair(prefix, index));
      if (!added && place->second.first != prefix) {
        return refused(label + " and " + entryLabel(data, place->second.second) +
                       " differ only in letter case and would overwrite each other on Windows");
      }
      std::u16string parentKey = depth == 1 ? std::u16string() : caseInsensitiveKey(joinComponents(components, depth - 1));
      // Names directly below the root are collected under the empty key. Since a key has just one
      // accepted spelling by now, a directory shared by many files appears once in its parent's
      // set.
      directoryEntries[parentKey].insert(components[depth - 1]);
      bool leaf = depth == components.size();
      if (leaf) {
        if (!fileKeys.insert(key).second) {
          return refused(label + " appears twice in the table; the second would overwrite the first");
        }
        // Together with the fileKeys test in the other branch this finds a clash in either table
        // order: "a\b" and then "a" fails here, "a" and then "a\b" fails there.
        if (directoryKeys.count(key)) {
          return refused(label + " is a file, but another entry needs a directory of that name");
        }
      } else {
        directoryKeys.emplace(key, prefix);
        if (fileKeys.count(key)) {
          return refused(label + " needs a directory " + inQuotes(printableEntryName(prefix)) +
                         ", but another entry is a file of that name");
        }
      }
    }
  }
  // A short-name form beside a name that gets a short-name alias could open that other file.
  for (const auto& [directory, names] : directoryEntries) {
    const std::u16string* aliased = nullptr;
    for (const std::u16string& name : names) {
      // One such name is enough, and the last in set order is kept for the message. The pointer
      // stays valid because the sets no longer change.
      if (needsShortNameAlias(name)) aliased = &name;
    }
    if (aliased == nullptr) continue;
    for (const std::u16string& name : names) {
      // No attempt is made to work out which alias Windows would choose, as that depends on what
      // the directory holds at the time. Any name of this form is refused beside any name that
      // needs an alias, for example PROGRA~1 beside "Program Files".
      if (hasShortNameAliasForm(name)) {
        std::u16string where = directory.empty() ? u"" : directory + u"\\";
        return refused(inQuotes(printableEntryName(where + name)) +
                       " has the form of a Windows short (8.3) name, which " +
                       inQuotes(printableEntryName(where + *aliased)) +
                       " in the same directory may get as its alias; the one would overwrite the other");
      }
    }
  }
  return std::nullopt;
}

// Checks run from cheap to expensive: flags, names and the frame header are settled before the
// stream is decoded. The decoded bytes are counted and dropped, so memory use does not grow with
// the size of the contents.
PackResult verifyAttachedData(const uint8_t* file, const InspectedData& data, uint64_t windowLimit) {
  if (data.entries.empty()) {
    return refused("the file table is empty: there is no main module to run");
  }
  for (size_t index = 0; index < data.entries.size(); index++) {
    if (data.entries[index].flags & SecondString) {
      return refused(entryLabel(data, index) + " carries a second string, which the launcher refuses to extract");
    }
  }
  if (PackResult failure = checkEntryNames(data)) return failure;
  FrameInfo frame;
  if (PackResult failure = readFrameInfo(file, data, &frame)) return failure;
  if (frame.windowSize > windowLimit) {
    return refused("the zstd frame needs a window of " + std::to_string(frame.windowSize) +
                   " bytes; the launcher decodes windows of at most " + std::to_string(windowLimit));
  }
  uint64_t decoded = 0;
  const uint8_t* attached = attachedStart(file, data);
  PackResult failure = decodeStream(attached + data.streamOffset, data.compressedStreamSize, windowLimit,
                                    [&](const uint8_t*, size_t size) -> PackResult {
                                      decoded += size;
                                      // Tested after each piece, so a small stream that expands
                                      // enormously is stopped soon after it passes the promised
                                      // total instead of being decoded to its end.
                                      if (decoded > data.contentSize) {
                                        return refused("the compressed stream decodes to more than the " +
                                                       std::to_string(data.contentSize) +
                                                       " bytes that the file sizes add up to");
                                      }
                                      return std::nullopt;
                                    });
  if (failure) return failure;
  // More bytes were refused during decoding, so a difference here means that the stream ended
  // early.
  if (decoded != data.contentSize) {
    return refused("the compressed stream decodes to " + std::to_string(decoded) +
                   " bytes, but the file sizes add up to " + std::to_string(data.contentSize));
  }
  uint64_t streamEnd = data.streamOffset + data.compressedStreamSize;
  uint64_t rest = data.location.size - streamEnd;
  if (rest != 0) {
    // The expected tail is built by the writer's own function and compared byte for byte. For a
    // stream that ends at 1005 the padding reaches 1008, so 3 zero bytes and the 8-byte trailer
    // make a rest of 11. The length is compared first, which keeps memcmp inside the attached
    // data.
    std::string tail = attachedDataTail(streamEnd);
    if (rest != tail.size() || std::memcmp(attached + streamEnd, tail.data(), tail.size()) != 0) {
      return refused("the " + std::to_string(rest) +
                     " bytes after the compressed stream are not zero padding to a multiple of 8 "
                     "followed by the 8-byte trailer holding its own offset (" +
                     std::to_string((streamEnd + 7) / 8 * 8) + ")");
    }
  }
  return std::nullopt;
}

namespace {

// The real name for system calls. Messages use printableHostName on top of it, and an escaped name
// must not be used to open or create anything.
std::string hostName(const std::u16string& component) { return utf16ToUtf8(component); }

// Why the entry name at directory at (shown as shown) cannot be a directory of the extracted
// tree: a symbolic link, which is never followed, or a file, which is never replaced by a
// directory.
PackResult notADirectory(int at, const std::string& name, const std::string& shown) {
  struct stat status;
  // The error from openat does not reliably tell a link from a file, so the entry is inspected
  // itself, without following it. If that fails, the message falls back to "is not a directory".
  bool link = fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
  return refused(inQuotes(shown) + (link ? " is a symbolic link" : " is not a directory") +
                 "; extract does not follow links or replace files with directories: "
                 "extract into an empty directory");
}

// A name that Windows takes but this host's file system cannot: the input is sound, yet it
// cannot be extracted here.
PackResult nameTooLong(const std::string& shown) {
  return refused(inQuotes(shown) + " is longer than this file system allows in a name; extract it on "
                 "a file system with longer names (or on Windows)");
}

PackResult directoryInTheWay(const std::string& shown) {
  return refused(inQuotes(shown) + " is a directory already; extract into an empty directory");
}

// Writes one file: a temporary file in its directory, then a rename over the final name,
// which replaces a link of that name instead of following it.
class ExtractedFile {
 public:
  // Takes over the directory descriptor, so the file can still be renamed or removed after the
  // walk that opened the directory is over. The order of calls is create, any number of writes,
  // then finish.
  ExtractedFile(UniqueFd directory, std::string leaf, std::string shown)
      : directory_(std::move(directory)), leaf_(std::move(leaf)), shown_(std::move(shown)) {}
  ~ExtractedFile() {
    // A name in temporary_ means that an unfinished file exists on disk. Any early return during
    // extraction therefore removes the partial file simply by destroying this object.
    if (!temporary_.empty()) unlinkat(directory_.get(), temporary_.c_str(), 0);
  }

  PackResult create() {
    for (unsigned attempt = 0;; attempt++) {
      std::string name = ".braxel-extract-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
      // O_EXCL makes the call fail if the name exists in any form, a symbolic link included, so a
      // leftover file is never opened or truncated; the next attempt number is tried instead. The
      // attempt limit ends the search when every name is taken.
      int fd = openat(directory_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_ = UniqueFd(fd);
        temporary_ = name;
        return std::nullopt;
      }
      if (errno != EEXIST || attempt > 1000) {
        return systemError("cannot create a file beside " + inQuotes(shown_) + ": " + std::strerror(errno));
      }
    }
  }

  PackResult write(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      // A write may accept only part of the bytes, so the loop continues behind what was taken. An
      // interrupted call is repeated, and a result of zero is reported as a full disk because
      // errno is not set for it.
      ssize_t n = ::write(file_.get(), bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return systemError("cannot write " + inQuotes(shown_) + ": " + std::strerror(n < 0 ? errno : ENOSPC));
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return std::nullopt;
  }

  PackResult finish() {
    // Closing comes before the rename because some file systems report a failed write only at
    // close; the final name must not appear on incomplete contents. release() gives up ownership,
    // so the descriptor is not closed a second time.
    if (close(file_.release()) != 0) return systemError("cannot write " + inQuotes(shown_) + ": " + std::strerror(errno));
    if (renameat(directory_.get(), temporary_.c_str(), directory_.get(), leaf_.c_str()) != 0) {
      // Saved at once, since building the message could change errno.
      int error = errno;
      if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) return directoryInTheWay(shown_);
      if (error == ENAMETOOLONG) return nameTooLong(shown_);
      return systemError("cannot write " + inQuotes(shown_) + ": " + std::strerror(error));
    }
    // From here on the file exists under its final name only, and the destructor must have nothing
    // left to remove.
    temporary_.clear();
    return std::nullopt;
  }

 private:
  UniqueFd directory_;
  std::string leaf_;
  std::string shown_;
  std::string temporary_;
  UniqueFd file_;
};

// Opens the directories of components[0, count) below rootFd one at a time, never through a
// symbolic link, creating missing ones when create is set. Without create, a missing one
// ends the walk with success and an invalid result.
PackResult openDirectories(int rootFd, const std::vector<std::u16string>& components, size_t count,
                           const std::string& shownRoot, bool create, UniqueFd* result) {
  UniqueFd current;
  int at = rootFd;
  std::string shown = shownRoot;
  for (size_t i = 0; i < count; i++) {
    std::string name = hostName(components[i]);
    shown += "/" + printableHostName(name);
    // An existing entry of any kind is accepted at this point; the openat below decides whether it
    // really is a directory.
    if (create && mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) {
      if (errno == ENAMETOOLONG) return nameTooLong(shown);
      return systemError("cannot create " + inQuotes(shown) + ": " + std::strerror(errno));
    }
    // Opening one component relative to its parent's descriptor makes O_NOFOLLOW count at each
    // level. With a whole path it would guard only the last component, and a link further up would
    // be followed.
    int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == ELOOP || error == ENOTDIR) return notADirectory(at, name, shown);
      if (error == ENAMETOOLONG) return nameTooLong(shown);
      if (error == ENOENT && !create) {
        *result = UniqueFd();
        return std::nullopt;
      }
      return systemError("cannot open " + inQuotes(shown) + ": " + std::strerror(error));
    }
    // The assignment closes the parent, which is no longer needed once its child is open. rootFd
    // is never put into current, so it stays open for the caller.
    current = UniqueFd(fd);
    at = current.get();
  }
  if (count == 0) {
    // A file directly in the root needs a parent descriptor that it can own and close. Duplicating
    // rootFd gives it one without closing the caller's descriptor.
    int fd = fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return systemError(std::string("cannot duplicate a descriptor: ") + std::strerror(errno));
    current = UniqueFd(fd);
  }
  *result = std::move(current);
  return std::nullopt;
}

std::string shownEntryPath(const std::string& shownRoot, const std::vector<std::u16string>& components) {
  std::string shown = shownRoot;
  for (const std::u16string& component : components) shown += "/" + printableHostName(hostName(component));
  return shown;
}

// Before anything is written: what is already in the directory must not stand in the way
// of any entry, so that a refusal leaves the directory as it was.
PackResult checkExistingEntries(const InspectedData& data, int directoryFd, const std::string& shownDirectory) {
  for (const InspectedEntry& entry : data.entries) {
    std::vector<std::u16string> components = splitName(entry.name);
    UniqueFd parent;
    if (PackResult failure =
            openDirectories(directoryFd, components, components.size() - 1, shownDirectory, false, &parent)) {
      return failure;
    }
    struct stat status;
    // An invalid parent means that a directory on the way does not exist yet, so nothing can be in
    // the way below it. A file or link with the entry's name is no obstacle, because the final
    // rename replaces it; only a directory is.
    if (parent.valid() && fstatat(parent.get(), hostName(components.back()).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
      return directoryInTheWay(shownEntryPath(shownDirectory, components));
    }
  }
  return std::nullopt;
}

}  // namespace

PackResult extractAttachedData(const uint8_t* file, const InspectedData& data, int directoryFd,
                               const std::string& shownDirectory, uint64_t windowLimit) {
  if (PackResult failure = verifyAttachedData(file, data, windowLimit)) return failure;
  return writeVerifiedFiles(file, data, directoryFd, shownDirectory, windowLimit);
}

// The table does not say where a file begins in the decoded stream: contents follow one another in
// table order, and the sizes alone mark the borders. If a later step fails, files that were
// already finished stay in place.
PackResult writeVerifiedFiles(const uint8_t* file, const InspectedData& data, int directoryFd,
                              const std::string& shownDirectory, uint64_t windowLimit) {
  if (PackResult failure = checkExistingEntries(data, directoryFd, shownDirectory)) return failure;
  size_t index = 0;        // the entry being written
  uint64_t remaining = 0;  // its bytes still to come
  std::unique_ptr<ExtractedFile> current;
  // Opens the file of the next entry with contents, and writes every empty one on the way.
  auto openNext = [&]() -> PackResult {
    for (; index < data.entries.size(); index++) {
      const InspectedEntry& entry = data.entries[index];
      std::vector<std::u16string> components = splitName(entry.name);
      std::string shown = shownEntryPath(shownDirectory, components);
      UniqueFd parent;
      if (PackResult failure =
              openDirectories(directoryFd, components, components.size() - 1, shownDirectory, true, &parent)) {
        return failure;
      }
      auto opened = std::make_unique<ExtractedFile>(std::move(parent), hostName(components.back()), shown);
      if (PackResult failure = opened->create()) return failure;
      // An empty file gets no bytes from the stream, so the sink would never complete it. It is
      // finished here, and the loop moves on to the next entry.
      if (entry.size > 0) {
        current = std::move(opened);
        remaining = entry.size;
        return std::nullopt;
      }
      if (PackResult failure = opened->finish()) return failure;
    }
    return std::nullopt;
  };
  // The first file has to be open before the first decoded piece arrives. If all entries are
  // empty, this call writes them all and current stays null.
  if (PackResult failure = openNext()) return failure;
  const uint8_t* attached = attachedStart(file, data);
  PackResult failure = decodeStream(
      attached + data.streamOffset, data.compressedStreamSize, windowLimit,
      [&](const uint8_t* bytes, size_t size) -> PackResult {
        // One decoded piece can span several files. With sizes 5, 0 and 3 and a piece of 8 bytes,
        // 5 go to the first file, openNext writes the empty second and opens the third, and the
        // remaining 3 complete it, leaving index at 3 and current null.
        while (size > 0) {
          // The mapping may show changes made to the input file since verification, so this second
          // decoding is checked against the table again and not assumed to match.
          if (!current) return systemError("the input changed while it was extracted: it decodes to more bytes");
          size_t piece = static_cast<size_t>(std::min<uint64_t>(size, remaining));
          if (PackResult failure = current->write(bytes, piece)) return failure;
          bytes += piece, size -= piece, remaining -= piece;
          if (remaining == 0) {
            if (PackResult failure = current->finish()) return failure;
            current.reset();
            // Advanced only after finish succeeds, and before openNext, which starts at index and
            // would otherwise write the same file again.
            index++;
            if (PackResult failure = openNext()) return failure;
          }
        }
        return std::nullopt;
      });
  if (failure) return failure;
  // Complete output leaves no open file and index behind the last entry. Otherwise the unfinished
  // temporary file is removed when current is destroyed.
  if (current || index != data.entries.size()) {
    return systemError("the input changed while it was extracted: it decodes to fewer bytes");
  }
  return std::nullopt;
}

MappedFile::~MappedFile() {
  if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
}

PackResult MappedFile::open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return refused("does not exist; name a launcher or attached data");
    if (error == EACCES || error == EPERM) return refused(std::string("cannot be read (") + std::strerror(error) + ")");
    return systemError(std::string("cannot open: ") + std::strerror(error));
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) return systemError(std::string("cannot inspect: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return refused("is not a regular file; name a launcher or attached data");
  size_ = static_cast<uint64_t>(status.st_size);
  static const uint8_t empty[1] = {0};
  // mmap rejects a length of zero, so an empty file points at a static byte instead. data() is
  // then not null, and mapped_ stays false so that the destructor does not unmap memory that was
  // never mapped.
  if (size_ == 0) {
    data_ = empty;
    return std::nullopt;
  }
  void* mapping = mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapping == MAP_FAILED) return systemError(std::string("cannot map into memory: ") + std::strerror(errno));
  // The mapping outlives the descriptor, which is closed on return. Pointers from data() are valid
  // only as long as this object.
  data_ = static_cast<const uint8_t*>(mapping);
  mapped_ = true;
  return std::nullopt;
}
