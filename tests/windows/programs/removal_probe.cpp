// Runs one removeDirectoryTree call on the path given and prints its result, so that tests can
// watch the bounds that end the process abnormally and the depth the removal reaches.
//   removal_probe PATH   prints "true" or "false"; exit code 0 unless the launcher aborted
// The removal runs on a thread with a 128 KiB stack, much less than a console handler's thread
// gets: a walk that kept its two 4,096-character path buffers per level on the stack would
// overflow it within eight levels.
#include <windows.h>

#include <stdio.h>

#include "child/directory_removal.h"

namespace {

constexpr SIZE_T kSmallStackBytes = 128 * 1024;

struct Removal {
  const wchar_t* path;
  bool removed;
};

DWORD WINAPI removeOnThread(void* argument) {
  Removal* removal = static_cast<Removal*>(argument);
  removal->removed = removeDirectoryTree(removal->path);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    return 100;
  }
  Removal removal = {argv[1], false};
  HANDLE thread = CreateThread(nullptr, kSmallStackBytes, removeOnThread, &removal,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    return 101;
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  puts(removal.removed ? "true" : "false");
  return 0;
}
