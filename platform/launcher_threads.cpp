#include "platform/launcher_threads.h"

#include <stdint.h>

namespace {

// More than the launcher ever runs at once (three writers, the thread that makes directories
// ahead of them, the session window's thread, and three helpers of a directory removal).
constexpr uint32_t kMaxWaitingWork = 16;

// Work handed to threads that are done, and how many are done and not handed any. Under
// g_lock; g_workReady, a semaphore made with the first thread, counts the entries of
// g_waitingWork.
SRWLOCK g_lock = SRWLOCK_INIT;
HANDLE g_workReady = nullptr;
uint32_t g_idleThreads = 0;
void (*g_waitingWork[kMaxWaitingWork])();
uint32_t g_waitingCount = 0;

void waitForTheProcessEnd() {
  // A thread is signalled only once it has ended, so waiting for oneself waits for the end of
  // the process, and it waits in the wineserver, where the process's end reaches it at once.
  for (;;) {
    if (WaitForSingleObject(GetCurrentThread(), INFINITE) == WAIT_FAILED) {
      Sleep(INFINITE);  // the same, without the system's wait
    }
  }
}

DWORD WINAPI runWorkForTheProcessLife(void* first) {
  void (*work)() = reinterpret_cast<void (*)()>(first);
  for (;;) {
    work();
    AcquireSRWLockExclusive(&g_lock);
    HANDLE workReady = g_workReady;
    if (workReady != nullptr) {
      g_idleThreads += 1;
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (workReady == nullptr) {
      waitForTheProcessEnd();
    }
    // Counted idle, so work may already be on its way: keep waiting until it is here.
    while (WaitForSingleObject(workReady, INFINITE) != WAIT_OBJECT_0) {
      Sleep(1);
    }
    AcquireSRWLockExclusive(&g_lock);
    g_waitingCount -= 1;
    work = g_waitingWork[g_waitingCount];
    ReleaseSRWLockExclusive(&g_lock);
  }
}

// Under g_lock: hands work to a thread that is done. False when none is.
bool handToIdleThread(void (*work)()) {
  if (g_idleThreads == 0 || g_waitingCount == kMaxWaitingWork) {
    return false;
  }
  g_waitingWork[g_waitingCount] = work;
  if (!ReleaseSemaphore(g_workReady, 1, nullptr)) {
    return false;
  }
  g_waitingCount += 1;
  g_idleThreads -= 1;
  return true;
}

}  // namespace

bool startLauncherThread(void (*work)()) {
  AcquireSRWLockExclusive(&g_lock);
  if (g_workReady == nullptr) {
    // Without it every thread is new, and one that is done just waits for the process's end.
    g_workReady = CreateSemaphoreW(nullptr /* not inheritable */, 0, kMaxWaitingWork, nullptr /* unnamed */);
  }
  bool handed = handToIdleThread(work);
  ReleaseSRWLockExclusive(&g_lock);
  if (handed) {
    return true;
  }
  HANDLE thread = CreateThread(nullptr /* not inheritable */, 0 /* the executable's default stack */,
                               runWorkForTheProcessLife, reinterpret_cast<void*>(work), 0, nullptr);
  if (thread == nullptr) {
    return false;
  }
  CloseHandle(thread);  // never waited for: it ends with the process
  return true;
}
