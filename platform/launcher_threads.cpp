#include "platform/launcher_threads.h"

namespace {

DWORD WINAPI runThenWaitForTheProcessEnd(void* work) {
  reinterpret_cast<void (*)()>(work)();
  // A thread is signalled only once it has ended, so waiting for oneself waits for the end of
  // the process, and it waits in the wineserver, where the process's end reaches it at once.
  for (;;) {
    if (WaitForSingleObject(GetCurrentThread(), INFINITE) == WAIT_FAILED) {
      Sleep(INFINITE);  // the same, without the system's wait
    }
  }
}

}  // namespace

HANDLE startLauncherThread(void (*work)(), SIZE_T stackReservation) {
  return CreateThread(nullptr /* not inheritable */, stackReservation, runThenWaitForTheProcessEnd,
                      reinterpret_cast<void*>(work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}
