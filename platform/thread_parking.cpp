#include "platform/thread_parking.h"

#include <windows.h>

void parkThreadUntilProcessEnds() {
  // A thread is signalled only once it has ended, so waiting for oneself waits for the end of
  // the process, and it waits in the wineserver, where the process's end reaches it at once.
  for (;;) {
    if (WaitForSingleObject(GetCurrentThread(), INFINITE) == WAIT_FAILED) {
      Sleep(INFINITE);  // the same, without the system's wait
    }
  }
}
