// The Windows side of output_file.h. A console control handler (Ctrl+C, Ctrl+Break, closing the
// console, log-off, shutdown) removes the temporary files and work directories before the run
// ends: it runs on a thread of its own, so it may delete them as any code would, and
// createNewFile opens the files with FILE_SHARE_DELETE so that they can go while open. Windows
// has no permission bits to give: any file may be run. Only Win32-specific code.
#include "packer/host/output_file.h"

#include <mutex>
#include <random>
#include <vector>

#include "packer/host/win32_support.h"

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

}  // namespace

int trackTemporaryFile(const fs::path& path, bool directory) {
  std::lock_guard<std::mutex> hold(g_trackedLock);
  static bool installed = false;
  if (!installed) installed = SetConsoleCtrlHandler(removeTrackedFiles, TRUE) != 0;
  g_tracked.push_back({path, directory});
  return static_cast<int>(g_tracked.size() - 1);
}

void untrackTemporaryFile(int slot) {
  if (slot < 0) return;
  std::lock_guard<std::mutex> hold(g_trackedLock);
  g_tracked[static_cast<size_t>(slot)].path.clear();
}

void claimOutputDirectory(const fs::path&, const std::function<void()>&) {
  // Windows has no lock on a directory that ends with its process; a temporary file a killed
  // run left is not told from one a running braxel-pack still writes, so none is removed.
}

unsigned temporaryNameSeed() {
  // mingw-w64's random_device has not always drawn from the system: the process and the time
  // make the seed differ anyway.
  return std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount();
}

PackResult finishFile(const UniqueFd& file, bool, bool durable) {
  if (durable && !FlushFileBuffers(handleOfDescriptor(file.get()))) return systemError(win32ErrorText(GetLastError()));
  return std::nullopt;
}

PackResult finishProgramOutput(const UniqueFd&, const std::string&) { return std::nullopt; }

PackResult createWorkDirectory(const fs::path& path) {
  if (CreateDirectoryW(longPath(path).c_str(), nullptr)) return std::nullopt;
  DWORD error = GetLastError();
  return systemError(win32ErrorText(error), error == ERROR_ALREADY_EXISTS ? SystemCause::Exists : SystemCause::Other);
}
