#include "launcher/cache_copy.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_format.h"
#include "attached/sha256.h"
#include "launcher/cache_mode.h"
#include "launcher/launch_state.h"
#include "platform/entry_handle.h"
#include "platform/launcher_threads.h"

namespace {

constexpr uint64_t kCopyRecordFixedSize = sizeof kCopyRecordTag + kCacheKeySize + 8 + 8;

// The file table, read once.
struct TableIndex {
  FileTableEntry* entries;
  uint64_t count;
  uint64_t pieces;  // hashed pieces of all files together (kHashPieceSize each, and one per empty file)
};

// A file's bytes are hashed in pieces of this size, so that a large file (a main module of a
// hundred megabytes, say) is hashed on several threads at once.
constexpr uint64_t kHashPieceSize = uint64_t{8} << 20;

uint64_t piecesOf(const FileTableEntry& entry) {
  return entry.size == 0 ? 1 : entry.size / kHashPieceSize + (entry.size % kHashPieceSize != 0 ? 1 : 0);
}

void freeTableIndex(TableIndex* index) {
  free(index->entries);
  *index = {};
}

// Reads every record of the table (already validated in its header) into index; false when
// the table breaks a record rule or memory cannot be had.
bool buildTableIndex(TableIndex* index) {
  *index = {};
  FileTableCursor cursor = g_launchState.fileTableCursor;
  cursor.position = cursor.tableStart;
  uint64_t capacity = 64;
  index->entries = static_cast<FileTableEntry*>(malloc(capacity * sizeof(FileTableEntry)));
  if (index->entries == nullptr) return false;
  while (cursor.position < cursor.tableEnd) {
    FileTableEntry entry;
    if (readFileTableRecord(g_launchState.attachedData, &cursor, &entry) != FormatFault::None ||
        (entry.flags & SecondString) != 0 || index->count >= UINT32_MAX - 1) {
      freeTableIndex(index);
      return false;
    }
    if (index->count == capacity) {
      capacity *= 2;
      void* grown = realloc(index->entries, capacity * sizeof(FileTableEntry));
      if (grown == nullptr) {
        freeTableIndex(index);
        return false;
      }
      index->entries = static_cast<FileTableEntry*>(grown);
    }
    index->entries[index->count++] = entry;
    index->pieces += piecesOf(entry);
    if (entry.flags & LastEntry) break;
  }
  return true;
}

// Counts this thread in *workers, then starts up to count launcher threads running work, each
// counted before it starts, so that the caller's wait for *workers to fall to 0 covers every one.
// Fewer threads when no more can be had: the same work, slower.
void startCountedThreads(void (*work)(), uint64_t count, SRWLOCK* lock, uint64_t* workers) {
  AcquireSRWLockExclusive(lock);
  *workers = 1;
  ReleaseSRWLockExclusive(lock);
  for (uint64_t i = 0; i < count; i++) {
    AcquireSRWLockExclusive(lock);
    (*workers)++;
    ReleaseSRWLockExclusive(lock);
    if (!startLauncherThread(work)) {
      AcquireSRWLockExclusive(lock);
      (*workers)--;
      ReleaseSRWLockExclusive(lock);
      return;
    }
  }
}

// Work shared by the checking thread and the launcher threads it starts: items 0 to count - 1,
// each taken by one thread; the first failure stops them all. Each thread has a number of its
// own, from 0, for what it keeps from one item to the next.
struct SharedWork {
  bool (*item)(uint64_t item, uint32_t worker);  // does one item; false when the check fails there
  uint64_t count;
  volatile LONG64 next;     // the next item to take
  volatile LONG joined;     // threads that have taken their number
  volatile LONG failed;
  SRWLOCK lock;             // guards workers
  CONDITION_VARIABLE ended;
  uint64_t workers;         // threads inside doSharedWork, counted before they start
};

SharedWork g_work;

void doSharedWork() {
  SharedWork& w = g_work;
  uint32_t worker = static_cast<uint32_t>(InterlockedIncrement(&w.joined) - 1);
  while (InterlockedCompareExchange(&w.failed, 0, 0) == 0) {
    uint64_t item = static_cast<uint64_t>(InterlockedIncrement64(&w.next) - 1);
    if (item >= w.count) break;
    if (!w.item(item, worker)) InterlockedExchange(&w.failed, 1);
  }
  AcquireSRWLockExclusive(&w.lock);
  w.workers--;
  ReleaseSRWLockExclusive(&w.lock);
  WakeAllConditionVariable(&w.ended);
}

// Runs item for 0 to count - 1 on up to threads threads, this one included, numbered 0 to
// threads - 1; whether every one passed.
bool runSharedWork(bool (*item)(uint64_t, uint32_t), uint64_t count, uint32_t threads) {
  SharedWork& w = g_work;
  w.item = item;
  w.count = count;
  w.next = 0;
  w.joined = 0;
  w.failed = 0;
  uint64_t helpers = count < threads ? count : threads;
  startCountedThreads(doSharedWork, helpers > 0 ? helpers - 1 : 0, &w.lock, &w.workers);
  doSharedWork();
  AcquireSRWLockExclusive(&w.lock);
  while (w.workers > 0) SleepConditionVariableSRW(&w.ended, &w.lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&w.lock);
  return w.failed == 0;
}

bool isNameSeparator(uint16_t unit) { return unit == L'\\' || unit == L'/'; }

// root, "\" and the first length units of entry's name into path; false when it does not fit.
bool joinEntryPath(wchar_t* path, const wchar_t* root, const FileTableEntry& entry, uint32_t length) {
  uint64_t rootLength = wcslen(root);
  if (rootLength + 1 + length + 1 > kPathCapacity) return false;
  wmemcpy(path, root, rootLength);
  path[rootLength] = L'\\';
  for (uint32_t i = 0; i < length; i++) path[rootLength + 1 + i] = static_cast<wchar_t>(nameUnitAt(entry, i));
  path[rootLength + 1 + length] = L'\0';
  return true;
}

// What the attribute check asks of one path of the copy: a file of the table with its size,
// or a directory on the way to one.
struct PathCheck {
  uint32_t entry;   // the table entry whose name the path is, or begins
  uint32_t length;  // units of that name: all of it for a file, up to a separator for a directory
};

// The attribute check's shared state.
struct AttributeWork {
  const wchar_t* root;
  const TableIndex* index;
  PathCheck* checks;
};

AttributeWork g_attributes;

bool pathCheckPasses(uint64_t item, uint32_t) {
  const AttributeWork& w = g_attributes;
  const PathCheck& check = w.checks[item];
  const FileTableEntry& entry = w.index->entries[check.entry];
  wchar_t path[kPathCapacity];
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!joinEntryPath(path, w.root, entry, check.length) ||
      !GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (check.length < entry.nameLength) return directory;
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return !directory && size == entry.size;
}

// Threads that check attributes, and that hash pieces, at once, the checking thread included.
// Starting a thread costs about 1 ms under Wine: more attribute threads would cost the check
// more than they save; hashing is work for the processor, some 2 GB/s a thread.
constexpr uint32_t kAttributeThreads = 4;
constexpr uint32_t kHashingThreads = 8;

// Every file of the table is there with its size, and every directory on the way is a
// directory: one attribute request per path, several at once. A request asks the file system
// for one entry without opening it, and under Wine costs some 5 us where listing a directory
// costs 200 us, so the listings that an application of many small directories needs would cost
// a repeat start more than everything else it does. A link, a junction or a directory in a
// file's place fails the check; files the table does not name are left alone.
bool attributesMatch(const wchar_t* root, const TableIndex& index) {
  // At most one directory per separator of a name, and the file itself.
  uint64_t capacity = index.count;
  for (uint64_t i = 0; i < index.count; i++) {
    for (uint32_t u = 0; u < index.entries[i].nameLength; u++) capacity += isNameSeparator(nameUnitAt(index.entries[i], u));
  }
  PathCheck* checks = static_cast<PathCheck*>(malloc(capacity * sizeof(PathCheck)));
  if (checks == nullptr) return false;
  uint64_t count = 0;
  for (uint64_t i = 0; i < index.count; i++) {
    const FileTableEntry& entry = index.entries[i];
    // A directory that the entry before names the same way was asked for already: tables go
    // directory by directory, so that leaves each directory asked for about once.
    const FileTableEntry* before = i > 0 ? &index.entries[i - 1] : nullptr;
    bool sameSoFar = before != nullptr;
    for (uint32_t u = 0; u < entry.nameLength; u++) {
      uint16_t unit = nameUnitAt(entry, u);
      sameSoFar = sameSoFar && u < before->nameLength && nameUnitAt(*before, u) == unit;
      if (isNameSeparator(unit) && !sameSoFar) checks[count++] = {static_cast<uint32_t>(i), u};
    }
    checks[count++] = {static_cast<uint32_t>(i), entry.nameLength};
  }
  g_attributes = {root, &index, checks};
  bool matches = runSharedWork(pathCheckPasses, count, kAttributeThreads);
  free(checks);
  return matches;
}

// Each thread reads into a buffer of its own, allocated once: buffers allocated and freed for
// every piece cost their pages' faults and, on several threads, the flushes that unmapping
// them sends every processor, many times the hashing itself.
constexpr DWORD kReadChunk = 256 << 10;

// The hashing's shared state: each piece of each file is hashed by one thread, into its place
// in hashes (table order, a file's pieces in order).
struct HashingWork {
  const wchar_t* root;
  const TableIndex* index;
  uint32_t* pieceEntry;     // each piece's table entry
  uint8_t* hashes;
  uint8_t* buffers;         // kReadChunk bytes for each thread
};

HashingWork g_hashing;

// The SHA-256 of one piece of a file; false when the file is not as long as the table says or
// the piece cannot be read whole.
bool hashPiece(uint64_t piece, uint32_t worker) {
  const HashingWork& w = g_hashing;
  uint32_t entryIndex = w.pieceEntry[piece];
  const FileTableEntry& entry = w.index->entries[entryIndex];
  uint64_t first = piece;
  while (first > 0 && w.pieceEntry[first - 1] == entryIndex) first--;
  uint64_t offset = (piece - first) * kHashPieceSize;
  uint64_t size = entry.size - offset < kHashPieceSize ? entry.size - offset : kHashPieceSize;
  wchar_t path[kPathCapacity];
  if (!joinEntryPath(path, w.root, entry, entry.nameLength)) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  uint8_t* buffer = w.buffers + uint64_t{worker} * kReadChunk;
  LARGE_INTEGER at, length;
  at.QuadPart = static_cast<LONGLONG>(offset);
  bool ok = GetFileSizeEx(file, &length) && static_cast<uint64_t>(length.QuadPart) == entry.size &&
            SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  Sha256 hash;
  sha256Begin(&hash);
  while (ok && size > 0) {
    DWORD chunk = size < kReadChunk ? static_cast<DWORD>(size) : kReadChunk;
    DWORD read = 0;
    ok = ReadFile(file, buffer, chunk, &read, nullptr) && read == chunk;
    if (ok) sha256Add(&hash, buffer, read);
    size -= chunk;
  }
  CloseHandle(file);
  sha256End(&hash, w.hashes + piece * kSha256DigestSize);
  return ok;
}

// Every piece's hash, in table order, into hashes (index.pieces * 32 bytes).
bool hashAllFiles(const wchar_t* root, const TableIndex& index, uint8_t* hashes) {
  uint32_t* pieceEntry = static_cast<uint32_t*>(malloc(index.pieces * sizeof(uint32_t) + 1));
  uint8_t* buffers = static_cast<uint8_t*>(malloc(uint64_t{kHashingThreads} * kReadChunk));
  if (pieceEntry == nullptr || buffers == nullptr) {
    free(pieceEntry);
    free(buffers);
    return false;
  }
  uint64_t piece = 0;
  for (uint64_t i = 0; i < index.count; i++) {
    for (uint64_t p = piecesOf(index.entries[i]); p > 0; p--) pieceEntry[piece++] = static_cast<uint32_t>(i);
  }
  g_hashing = {root, &index, pieceEntry, hashes, buffers};
  bool hashed = runSharedWork(hashPiece, index.pieces, kHashingThreads);
  free(pieceEntry);
  free(buffers);
  return hashed;
}

bool readWhole(HANDLE file, void* bytes, uint64_t size) {
  uint8_t* at = static_cast<uint8_t*>(bytes);
  while (size > 0) {
    DWORD chunk = size > kReadChunk ? kReadChunk : static_cast<DWORD>(size);
    DWORD read = 0;
    if (!ReadFile(file, at, chunk, &read, nullptr) || read == 0) return false;
    at += read;
    size -= read;
  }
  return true;
}

// The record in file names this key and this table, and, with the contents check, every
// file's bytes match its hash.
bool recordAndFilesMatch(HANDLE record, const wchar_t* root, FileCheck check) {
  TableIndex index;
  if (!buildTableIndex(&index)) return false;
  bool contents = cacheChecksContents();
  uint8_t fixed[kCopyRecordFixedSize];
  LARGE_INTEGER size;
  uint64_t expected = kCopyRecordFixedSize + (contents ? index.pieces * kSha256DigestSize : 0);
  bool matches = GetFileSizeEx(record, &size) && static_cast<uint64_t>(size.QuadPart) == expected &&
                 readWhole(record, fixed, sizeof fixed) && memcmp(fixed, kCopyRecordTag, sizeof kCopyRecordTag) == 0 &&
                 memcmp(fixed + 8, cacheKey(), kCacheKeySize) == 0 &&
                 readLittleEndian64(fixed + 40) == index.count &&
                 readLittleEndian64(fixed + 48) == (contents ? kCacheFlagContentsCheck : 0);
  if (matches && check == FileCheck::AsPacked) matches = attributesMatch(root, index);
  if (matches && contents && check == FileCheck::AsPacked) {
    uint64_t hashBytes = index.pieces * kSha256DigestSize;
    uint8_t* stored = static_cast<uint8_t*>(malloc(hashBytes + 1));
    uint8_t* found = static_cast<uint8_t*>(malloc(hashBytes + 1));
    matches = stored != nullptr && found != nullptr && readWhole(record, stored, hashBytes) &&
              hashAllFiles(root, index, found) && memcmp(stored, found, hashBytes) == 0;
    free(stored);
    free(found);
  }
  freeTableIndex(&index);
  return matches;
}

}  // namespace

bool joinCachePath(wchar_t* buffer, const wchar_t* path, const wchar_t* name) {
  uint64_t pathLength = wcslen(path), nameLength = wcslen(name);
  if (pathLength + 1 + nameLength + 1 > kPathCapacity) return false;
  wmemcpy(buffer, path, pathLength);
  buffer[pathLength] = L'\\';
  wmemcpy(buffer + pathLength + 1, name, nameLength + 1);
  return true;
}

bool isOwnPlainDirectory(const wchar_t* path, bool* missing) {
  *missing = false;
  DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // Whose it is, by the rule the sweeps use (platform/entry_handle.h).
  HANDLE directory = openEntryItself(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (directory == INVALID_HANDLE_VALUE) return false;
  bool own = isOwnedByCurrentUser(directory);
  CloseHandle(directory);
  return own;
}

CopyState openCopy(const wchar_t* path, FileCheck check, HANDLE* lock) {
  *lock = nullptr;
  bool missing = false;
  if (!isOwnPlainDirectory(path, &missing)) return missing ? CopyState::Missing : CopyState::Untrusted;
  wchar_t recordPath[kPathCapacity];
  if (!joinCachePath(recordPath, path, kCopyRecordName)) return CopyState::Untrusted;
  HANDLE record = CreateFileW(recordPath, GENERIC_READ, FILE_SHARE_READ /* shared lock */, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (record == INVALID_HANDLE_VALUE) return CopyState::Damaged;
  // Locked: from here on nobody removes the copy. A record that is a link is not one of ours.
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(record, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      !recordAndFilesMatch(record, path, check)) {
    CloseHandle(record);
    return CopyState::Damaged;
  }
  *lock = record;
  return CopyState::Valid;
}

HANDLE lockCopyExclusively(const wchar_t* path) {
  wchar_t recordPath[kPathCapacity];
  if (!joinCachePath(recordPath, path, kCopyRecordName)) return nullptr;
  HANDLE record = CreateFileW(recordPath, GENERIC_READ | GENERIC_WRITE | DELETE, 0 /* share nothing */, nullptr,
                              OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return record == INVALID_HANDLE_VALUE ? nullptr : record;
}

bool writeCopyRecord(const wchar_t* path) {
  TableIndex index;
  if (!buildTableIndex(&index)) return false;
  bool contents = cacheChecksContents();
  uint64_t hashBytes = contents ? index.pieces * kSha256DigestSize : 0;
  uint8_t* record = static_cast<uint8_t*>(malloc(kCopyRecordFixedSize + hashBytes));
  bool ok = record != nullptr;
  if (ok) {
    memcpy(record, kCopyRecordTag, sizeof kCopyRecordTag);
    memcpy(record + 8, cacheKey(), kCacheKeySize);
    writeLittleEndian64(record + 40, index.count);
    writeLittleEndian64(record + 48, contents ? kCacheFlagContentsCheck : 0);
    if (contents) ok = hashAllFiles(path, index, record + kCopyRecordFixedSize);
  }
  wchar_t recordPath[kPathCapacity];
  ok = ok && joinCachePath(recordPath, path, kCopyRecordName);
  if (ok) {
    HANDLE file = CreateFileW(recordPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
      uint64_t size = kCopyRecordFixedSize + hashBytes;
      const uint8_t* at = record;
      while (ok && size > 0) {
        DWORD chunk = size > kReadChunk ? kReadChunk : static_cast<DWORD>(size);
        DWORD written = 0;
        ok = WriteFile(file, at, chunk, &written, nullptr) && written == chunk;
        at += chunk;
        size -= chunk;
      }
      // Closed without error, or the record does not count.
      ok = CloseHandle(file) && ok;
      if (!ok) DeleteFileW(recordPath);
    }
  }
  free(record);
  freeTableIndex(&index);
  return ok;
}
