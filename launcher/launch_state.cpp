#include "launcher/launch_state.h"

#include "platform/fatal_error.h"

LaunchState g_launchState;

const wchar_t* executablePathOrAbort() {
  wchar_t* path = g_launchState.executablePath;
  if (path[0] == L'\0') {
    DWORD length = GetModuleFileNameW(nullptr /* this executable */, path, kOwnPathCapacity);
    // kOwnPathCapacity: the path did not fit and came back cut.
    if (length == 0 || length >= kOwnPathCapacity) {
      abortLauncher();
    }
  }
  return path;
}

void closeFilesOpenedAhead() {
  // Each parking place once (a place below the limit is its own parking place).
  for (uint64_t place = 0; place < kFilesOpenedAheadLimit; place++) {
    HANDLE handle = takeHandleOpenedAhead(place);
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
}
