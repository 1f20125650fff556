#include "attached/file_writers.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/directory_registry.h"
#include "attached/files_ahead.h"
#include "attached/target_path.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "platform/launcher_threads.h"

ChunkWriter g_chunkWriter = WriteFile;

namespace {

// One file in flight, in slot (file index % kFileSlotCount). Written by the decoding thread
// before the file is handed over; afterwards every field but path is read and written under
// the pool's lock.
struct FileSlot {
  uint64_t fileIndex;  // the file's position in the table
  wchar_t* path;       // the target path, a heap copy made when the file is handed over
  WriteChunk* firstChunk;  // handed over and not yet taken by the writer, in order
  WriteChunk* lastChunk;
  CONDITION_VARIABLE chunkArrived;  // the file's writer waits here for chunks and completion
  bool complete;  // every chunk has been handed over
  bool created;   // its writer created the file
  bool done;      // its writer is finished with it: closed, and every chunk given back
};

enum class WriterFailure : uint8_t { None, Open, Write };

// The pool's state. Reset by resetFileWriters; every field after lock is read and written
// under lock.
struct FileWriterPool {
  SRWLOCK lock;
  CONDITION_VARIABLE writersWake;  // writers wait here: a file handed over, the turn, a file done
  CONDITION_VARIABLE decoderWake;  // the decoding thread waits here: a chunk back, a file done, a failure
  uint32_t threadCount;  // writers started so far; only the decoding thread touches it
  uint32_t idleWriters;  // writers started and not working on a file
  uint32_t finishedWriters;  // writers done for good: no file left, none to come
  FileSlot slots[kFileSlotCount];
  uint64_t oldestFile;       // the first file not yet retired; its slot and all after are in use
  uint64_t filesHandedOver;  // how many files the decoding thread has handed over
  uint64_t nextUnclaimed;    // the next file a free writer takes
  uint64_t createTurn;       // the file whose writer may create it now; set with an interlocked write
  bool noMoreFiles;          // set by stopFileWriters: writers end once every file is taken
  WriteChunk* freeChunks;   // full chunks written and ready for more
  uint64_t chunkBytes;      // the room of every chunk that exists, the free ones included
  // The first failure in table order: its kind, file, system error and the file's path.
  WriterFailure failure;
  uint64_t failedFile;
  DWORD failureError;
  wchar_t* failurePath;  // kPathCapacity units on the heap
};

// Static storage, all zero at the process's start (file_writers.h says why it is here).
FileWriterPool g_pool;

FileWriterPool& pool() { return g_pool; }

FileSlot& slotOf(uint64_t file) { return pool().slots[file % kFileSlotCount]; }

void lockPool() { AcquireSRWLockExclusive(&pool().lock); }
void unlockPool() { ReleaseSRWLockExclusive(&pool().lock); }
void waitPool(CONDITION_VARIABLE* condition) {
  SleepConditionVariableSRW(condition, &pool().lock, INFINITE, 0 /* exclusive */);
}

// Under the lock. Whether a file before this one failed: then this one is not created, or
// is deleted again, as a run that ended at that failure never reached it.
bool failedBefore(uint64_t file) {
  return pool().failure != WriterFailure::None && pool().failedFile < file;
}

// Under the lock. Keeps the failure first in table order.
void recordFailure(WriterFailure kind, uint64_t file, DWORD error, const wchar_t* path) {
  FileWriterPool& writers = pool();
  if (writers.failure != WriterFailure::None && writers.failedFile <= file) {
    return;
  }
  writers.failure = kind;
  writers.failedFile = file;
  writers.failureError = error;
  copyWideOrAbort(writers.failurePath, kPathCapacity, path);
  WakeAllConditionVariable(&writers.decoderWake);
}

// Under the lock: whether every file before this one is done.
bool earlierFilesDone(uint64_t file) {
  for (uint64_t earlier = pool().oldestFile; earlier < file; earlier++) {
    if (!slotOf(earlier).done) {
      return false;
    }
  }
  return true;
}

HANDLE openTarget(const wchar_t* path) {
  // Made new where nothing is there yet, nearly always: under Wine replacing (CREATE_ALWAYS)
  // truncates even a file it has just made, one more call in the wineserver for every file,
  // and on ext4 a file truncated to nothing is written out to disk when it is closed. A file
  // already there is replaced, and any failure is the replacing call's.
  HANDLE file = createNewTarget(path);
  if (file != INVALID_HANDLE_VALUE) {
    return file;
  }
  return CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS /* a file already there is replaced */, 0,
                     nullptr);
}

// Creates the file with its directory if missing. On failure records it and returns
// INVALID_HANDLE_VALUE.
HANDLE createTarget(FileSlot& slot) {
  wchar_t directory[kPathCapacity];
  copyWideOrAbort(directory, kPathCapacity, slot.path);
  int64_t separator = lastSeparatorAfterFirstUnit(directory, wcslen(directory));
  if (separator >= 0) {
    directory[separator] = L'\0';
    ensureDirectoryWithParents(directory);
  }
  HANDLE file = openTarget(slot.path);
  if (file != INVALID_HANDLE_VALUE) {
    return file;
  }
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) {
    // An earlier entry reaches the same file by another name and is still being written; the
    // earlier files are all created (the turn), so waiting for them to close ends.
    lockPool();
    while (!earlierFilesDone(slot.fileIndex)) {
      waitPool(&pool().writersWake);
    }
    unlockPool();
    file = openTarget(slot.path);
    if (file != INVALID_HANDLE_VALUE) {
      return file;
    }
    error = GetLastError();
  }
  lockPool();
  recordFailure(WriterFailure::Open, slot.fileIndex, error, slot.path);
  unlockPool();
  return INVALID_HANDLE_VALUE;
}

// The file whose writer may create it now, read without the lock (it moves under the lock).
uint64_t currentCreateTurn() {
  return static_cast<uint64_t>(InterlockedOr64(reinterpret_cast<volatile LONG64*>(&pool().createTurn), 0));
}

// Looks for the turn to create fileIndex for up to kCreateTurnLookMicroseconds before the
// writer sleeps for it. The turn passes from one writer to the next once per file, so a
// writer woken for it adds its wake-up (tens of microseconds, on a virtual machine more) to
// every file of the tree. Yielding the processor while it looks, it takes nothing from the
// other threads on a machine with few cores.
void lookForCreateTurn(uint64_t fileIndex) {
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const LONGLONG limit = frequency.QuadPart * kCreateTurnLookMicroseconds / 1000000;
  while (currentCreateTurn() != fileIndex) {
    SwitchToThread();
    QueryPerformanceCounter(&now);
    if (now.QuadPart - start.QuadPart > limit) {
      return;
    }
  }
}

// A writer's whole work on one file: its turn to create it, the chunks, the close.
void writeFile(uint64_t fileIndex) {
  FileWriterPool& writers = pool();
  FileSlot& slot = slotOf(fileIndex);
  lookForCreateTurn(fileIndex);
  lockPool();
  while (writers.createTurn != fileIndex) {
    waitPool(&writers.writersWake);
  }
  bool wanted = !failedBefore(fileIndex);
  unlockPool();

  // A handler that marked the stop holds the gate or waits for it; then nothing is created.
  SRWLOCK* gate = &g_launchState.stopGate;
  bool holdsGate = wanted && TryAcquireSRWLockShared(gate);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (holdsGate && !stopWasRequested()) {
    file = takeFileOpenedAhead(fileIndex);
    if (file == INVALID_HANDLE_VALUE) {
      file = createTarget(slot);
    }
  }

  lockPool();
  slot.created = file != INVALID_HANDLE_VALUE;
  InterlockedExchange64(reinterpret_cast<volatile LONG64*>(&writers.createTurn), fileIndex + 1);
  WakeAllConditionVariable(&writers.writersWake);
  unlockPool();

  bool writing = file != INVALID_HANDLE_VALUE;
  for (;;) {
    lockPool();
    while (slot.firstChunk == nullptr && !slot.complete) {
      waitPool(&slot.chunkArrived);
    }
    WriteChunk* chunk = slot.firstChunk;
    if (chunk != nullptr) {
      slot.firstChunk = chunk->next;
    }
    // A file after a failure is deleted again: writing the rest of it is wasted.
    writing = writing && !failedBefore(fileIndex);
    unlockPool();
    if (chunk == nullptr) {
      break;
    }
    for (DWORD offset = 0; writing && offset < chunk->size; offset += kWriteChunkSize) {
      DWORD size = chunk->size - offset < kWriteChunkSize ? chunk->size - offset : kWriteChunkSize;
      DWORD written = 0;
      // A successful call to a disk file writes all it is given.
      if (!g_chunkWriter(file, chunk->bytes + offset, size, &written, nullptr /* not overlapped */)) {
        DWORD error = GetLastError();
        writing = false;
        lockPool();
        recordFailure(WriterFailure::Write, fileIndex, error, slot.path);
        unlockPool();
      }
    }
    returnFreeChunk(chunk);
  }
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (holdsGate) {
    ReleaseSRWLockShared(gate);
  }
  lockPool();
  slot.done = true;
  WakeAllConditionVariable(&writers.writersWake);
  WakeAllConditionVariable(&writers.decoderWake);
  unlockPool();
}

// A writer's whole work. It returns once every file is taken and none is to come; its thread
// then waits for other work or the end of the process (platform/launcher_threads.h).
void fileWriterWork() {
  FileWriterPool& writers = pool();
  for (;;) {
    lockPool();
    while (writers.nextUnclaimed == writers.filesHandedOver && !writers.noMoreFiles) {
      waitPool(&writers.writersWake);
    }
    if (writers.nextUnclaimed == writers.filesHandedOver) {
      writers.finishedWriters += 1;
      WakeAllConditionVariable(&writers.decoderWake);
      unlockPool();
      return;
    }
    uint64_t fileIndex = writers.nextUnclaimed;
    writers.nextUnclaimed += 1;
    writers.idleWriters -= 1;
    unlockPool();
    writeFile(fileIndex);
    lockPool();
    writers.idleWriters += 1;
    unlockPool();
  }
}

// On the decoding thread only. A thread that cannot be had leaves the files to the writers
// there are.
bool startWriterThread() {
  FileWriterPool& writers = pool();
  // Free from its start: the files handed over meanwhile are its to take.
  lockPool();
  writers.idleWriters += 1;
  unlockPool();
  if (!startLauncherThread(fileWriterWork)) {
    lockPool();
    writers.idleWriters -= 1;
    unlockPool();
    return false;
  }
  writers.threadCount += 1;
  return true;
}

wchar_t* allocatePathOrAbort() {
  wchar_t* path = static_cast<wchar_t*>(malloc(kPathCapacity * sizeof(wchar_t)));
  if (path == nullptr) {
    fatalError("Error, couldn't allocate memory.");
  }
  return path;
}

}  // namespace

void resetFileWriters() {
  FileWriterPool& writers = pool();
  // What an earlier extraction in this process left (tests run several): its paths go, its
  // failure buffer is kept.
  for (uint32_t i = 0; i < kFileSlotCount; i++) {
    free(writers.slots[i].path);
  }
  wchar_t* failurePath = writers.failurePath != nullptr ? writers.failurePath : allocatePathOrAbort();
  ZeroMemory(&writers, sizeof writers);  // all zero: unlocked lock, empty conditions, no failure
  for (uint32_t i = 0; i < kFileSlotCount; i++) {
    writers.slots[i].done = true;
  }
  writers.failurePath = failurePath;
}

bool startFirstFileWriter() { return startWriterThread(); }

bool handOverFileOrAbort(const wchar_t* path) {
  FileWriterPool& writers = pool();
  lockPool();
  for (;;) {
    if (writers.failure != WriterFailure::None) {
      unlockPool();
      return false;
    }
    // Retire in table order only: a file after a failure keeps its slot, so that it can be
    // deleted again.
    while (writers.oldestFile < writers.filesHandedOver && slotOf(writers.oldestFile).done) {
      writers.oldestFile += 1;
    }
    if (writers.filesHandedOver - writers.oldestFile < kFileSlotCount) {
      break;
    }
    waitPool(&writers.decoderWake);
  }
  FileSlot& slot = slotOf(writers.filesHandedOver);
  slot.fileIndex = writers.filesHandedOver;
  free(slot.path);  // its file is retired: nobody uses it any more
  slot.path = _wcsdup(path);
  if (slot.path == nullptr) {
    fatalError("Error, couldn't allocate memory.");
  }
  slot.firstChunk = nullptr;
  slot.lastChunk = nullptr;
  slot.complete = false;
  slot.created = false;
  slot.done = false;
  writers.filesHandedOver += 1;
  WakeAllConditionVariable(&writers.writersWake);
  bool wantWriter = writers.filesHandedOver - writers.nextUnclaimed > writers.idleWriters + kFilesWaitingPerWriter;
  unlockPool();
  if (wantWriter && writers.threadCount < kWriterThreadCount) {
    startWriterThread();
  }
  return true;
}

WriteChunk* takeFreeChunkOrAbort(DWORD size) {
  FileWriterPool& writers = pool();
  const uint64_t room = size < kChunkRoom ? size : kChunkRoom;
  lockPool();
  for (;;) {
    if (writers.failure != WriterFailure::None) {
      unlockPool();
      return nullptr;
    }
    if (room == kChunkRoom && writers.freeChunks != nullptr) {
      WriteChunk* chunk = writers.freeChunks;
      writers.freeChunks = chunk->next;
      unlockPool();
      return chunk;
    }
    if (writers.chunkBytes + room <= kChunkBytesLimit) {
      break;
    }
    if (writers.freeChunks != nullptr) {
      // Room for a short chunk, made by freeing a full one nobody uses.
      WriteChunk* spare = writers.freeChunks;
      writers.freeChunks = spare->next;
      writers.chunkBytes -= kChunkRoom;
      free(spare);
      continue;
    }
    waitPool(&writers.decoderWake);
  }
  writers.chunkBytes += room;
  unlockPool();
  // Allocated as needed, so a small application never holds the whole limit.
  WriteChunk* chunk = static_cast<WriteChunk*>(malloc(sizeof(WriteChunk) + room));
  if (chunk == nullptr) {
    fatalError("Error, couldn't allocate memory.");
  }
  chunk->room = static_cast<DWORD>(room);
  chunk->bytes = reinterpret_cast<uint8_t*>(chunk + 1);
  return chunk;
}

void handOverChunk(WriteChunk* chunk) {
  FileWriterPool& writers = pool();
  lockPool();
  FileSlot& slot = slotOf(writers.filesHandedOver - 1);
  chunk->next = nullptr;
  if (slot.firstChunk == nullptr) {
    slot.firstChunk = chunk;
  } else {
    slot.lastChunk->next = chunk;
  }
  slot.lastChunk = chunk;
  WakeConditionVariable(&slot.chunkArrived);
  unlockPool();
}

void returnFreeChunk(WriteChunk* chunk) {
  FileWriterPool& writers = pool();
  lockPool();
  if (chunk->room == kChunkRoom) {
    chunk->next = writers.freeChunks;
    writers.freeChunks = chunk;
  } else {
    writers.chunkBytes -= chunk->room;
    free(chunk);
  }
  WakeConditionVariable(&writers.decoderWake);
  unlockPool();
}

void finishFile() {
  FileWriterPool& writers = pool();
  lockPool();
  if (writers.filesHandedOver > 0) {
    FileSlot& slot = slotOf(writers.filesHandedOver - 1);
    slot.complete = true;
    WakeConditionVariable(&slot.chunkArrived);
  }
  unlockPool();
}

void stopFileWriters() {
  FileWriterPool& writers = pool();
  finishFile();
  lockPool();
  writers.noMoreFiles = true;
  WakeAllConditionVariable(&writers.writersWake);
  unlockPool();
  // Each writer finishes once every file is taken and its own is closed; then it only waits
  // for the end of the process and touches nothing of the pool.
  lockPool();
  while (writers.finishedWriters < writers.threadCount) {
    waitPool(&writers.decoderWake);
  }
  unlockPool();
  writers.threadCount = 0;
  while (writers.freeChunks != nullptr) {
    WriteChunk* chunk = writers.freeChunks;
    writers.freeChunks = chunk->next;
    free(chunk);
  }
  writers.chunkBytes = 0;
}

bool fileWriterFailed() {
  lockPool();
  bool failed = pool().failure != WriterFailure::None;
  unlockPool();
  return failed;
}

uint64_t deleteFilesAfterFailedFile() {
  FileWriterPool& writers = pool();
  // Files after the failed one are still in their slots (nothing after a failure retires).
  for (uint64_t file = writers.failedFile + 1; file < writers.filesHandedOver; file++) {
    if (slotOf(file).created) {
      DeleteFileW(slotOf(file).path);  // closed already; a failure here leaves one file more, no worse
    }
  }
  return writers.failedFile;
}

void endWithFileWriterFailure() {
  FileWriterPool& writers = pool();
  if (writers.failure == WriterFailure::Open) {
    fatalPathError("Error, failed to open ", writers.failurePath, " for writing.");
  }
  fatalSystemError("Error, couldn't unpack file to target path.", writers.failureError);
}
