// The Windows side of output_file.h: the temporary file is made with CREATE_NEW under a random
// hidden name beside the destination and moved into place with MoveFileExW, replacing the
// destination. A console control handler (Ctrl+C, Ctrl+Break, closing the console, log-off,
// shutdown) removes the temporary files and work directories before the run ends: it runs on a
// thread of its own, so it may delete them as any code would, and the files are opened with
// FILE_SHARE_DELETE so that they can go while open.
//
// The temporary file is open only while this object writes to it: the name is reserved with
// CREATE_NEW and the handle closed again, because Windows cannot replace a file that is open,
// and 'pack' has the attached data written to its temporary file's name by another
// PendingOutput. Only Win32-specific code.
#include "packer/host/output_file.h"

#include <fcntl.h>
#include <io.h>

#include <mutex>
#include <random>
#include <vector>

#include "packer/host/win32_support.h"
#include "packer/names/windows_names.h"

namespace fs = std::filesystem;

namespace {

struct Tracked {
  fs::path path;
  bool directory;
};
std::mutex g_trackedLock;
std::vector<Tracked> g_tracked;  // a removed entry is left empty, so that slots stay valid

void removeTracked(const Tracked& tracked) {
  std::error_code ignored;
  if (tracked.directory) {
    fs::remove_all(tracked.path, ignored);
  } else {
    DeleteFileW(longPath(tracked.path).c_str());
  }
}

BOOL WINAPI removeTrackedFiles(DWORD) {
  std::lock_guard<std::mutex> hold(g_trackedLock);
  for (const Tracked& tracked : g_tracked) {
    if (!tracked.path.empty()) removeTracked(tracked);
  }
  // Ends as Windows' default handler does (Wine 8's ends with exit code 0 instead).
  ExitProcess(0xC000013A /* STATUS_CONTROL_C_EXIT */);
}

int trackTemporaryFile(const fs::path& path, bool directory = false) {
  std::lock_guard<std::mutex> hold(g_trackedLock);
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(removeTrackedFiles, TRUE) != 0;
  g_tracked.push_back({path, directory});
  return static_cast<int>(g_tracked.size() - 1);
}

std::string shown(const fs::path& path) { return quotedHostName(path.string()); }

// Opens the temporary file for writing when it is not open yet.
PackResult openForWriting(const fs::path& temporary, UniqueFd* file) {
  if (file->valid()) return std::nullopt;
  HANDLE handle = CreateFileW(longPath(temporary).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE /* the interrupt handler removes it */, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return systemError("cannot write " + shown(temporary) + ": " + win32ErrorText(GetLastError()));
  }
  int fd = descriptorOfHandle(handle, _O_RDWR);
  if (fd < 0) return systemError("cannot write " + shown(temporary) + ": no descriptor left");
  *file = UniqueFd(fd);
  return std::nullopt;
}

// A hidden name beside destination: ".NAME.XXXXXX" with six random letters and digits.
fs::path temporaryName(const fs::path& destination) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 random(std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount());
  std::string suffix;
  for (int i = 0; i < 6; i++) suffix.push_back(kLetters[random() % (sizeof kLetters - 1)]);
  return outputDirectoryOf(destination) / fs::path(widen("." + destination.filename().string() + "." + suffix));
}

}  // namespace

void untrackTemporaryFile(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> hold(g_trackedLock);
  g_tracked[static_cast<size_t>(slot)].path.clear();
}

PendingOutput::~PendingOutput() {
  if (!temporary_.empty() && !committed_) {
    file_.reset();
    DeleteFileW(longPath(temporary_).c_str());
  }
  untrackTemporaryFile(trackingSlot_);
}

PackResult PendingOutput::create(const fs::path& destination) {
  if (PackResult failure = checkOutputDestination(destination)) return failure;
  destination_ = destination;
  for (int attempt = 0;; attempt++) {
    fs::path name = temporaryName(destination);
    HANDLE handle = CreateFileW(longPath(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE /* the interrupt handler removes it */,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS && attempt < 100) continue;
      return systemError("cannot create a file in " + shown(outputDirectoryOf(destination)) + ": " +
                         win32ErrorText(error));
    }
    CloseHandle(handle);
    temporary_ = name;
    trackingSlot_ = trackTemporaryFile(temporary_);
    return std::nullopt;
  }
}

PackResult PendingOutput::write(std::string_view bytes) {
  if (PackResult failure = openForWriting(temporary_, &file_)) return failure;
  HANDLE handle = handleOfDescriptor(file_.get());
  while (!bytes.empty()) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30)), written = 0;
    if (!WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) {
      return systemError("cannot write " + shown(temporary_) + ": " + win32ErrorText(GetLastError()));
    }
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

PackResult PendingOutput::writeAt(uint64_t offset, std::string_view bytes) {
  if (PackResult failure = openForWriting(temporary_, &file_)) return failure;
  HANDLE handle = handleOfDescriptor(file_.get());
  // WriteFile at an offset moves the position of a synchronous handle: put it back after.
  LARGE_INTEGER zero = {}, position;
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    return systemError("cannot write " + shown(temporary_) + ": " + win32ErrorText(GetLastError()));
  }
  while (!bytes.empty()) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30)), written = 0;
    if (!WriteFile(handle, bytes.data(), piece, &written, &at) || written == 0) {
      return systemError("cannot write " + shown(temporary_) + ": " + win32ErrorText(GetLastError()));
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
  return std::nullopt;
}

PackResult PendingOutput::commit(bool) {
  // Windows has no permission bits to give: any file may be run.
  if (file_.valid()) {
    if (!FlushFileBuffers(handleOfDescriptor(file_.get()))) {
      return systemError("cannot finish " + shown(temporary_) + ": " + win32ErrorText(GetLastError()));
    }
    if (_close(file_.release()) != 0) return systemError("cannot finish " + shown(temporary_));
  }
  return renameIntoPlace();
}

PackResult PendingOutput::commitProgramOutput() {
  file_.reset();
  return renameIntoPlace();
}

std::optional<std::string> moveIntoPlace(const fs::path& temporary, const fs::path& destination) {
  if (!MoveFileExW(longPath(temporary).c_str(), longPath(destination).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win32ErrorText(GetLastError());
  }
  return std::nullopt;
}

PackResult WorkDirectory::create(const fs::path& destination) {
  for (int attempt = 0;; attempt++) {
    fs::path name = temporaryName(destination);
    if (CreateDirectoryW(longPath(name).c_str(), nullptr)) {
      path_ = name;
      trackingSlot_ = trackTemporaryFile(path_, true);
      return std::nullopt;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && attempt < 100) continue;
    return systemError("cannot create a work directory in " + inQuotes(outputDirectoryOf(destination).string()) + ": " +
                       win32ErrorText(error));
  }
}
