#include "launcher/cache_copy.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_format.h"
#include "attached/sha256.h"
#include "launcher/cache_mode.h"
#include "launcher/launch_state.h"
#include "platform/launcher_threads.h"
#include "platform/system_function.h"

namespace {

constexpr uint64_t kCopyRecordFixedSize = sizeof kCopyRecordTag + kCacheKeySize + 8 + 8;
constexpr DWORD kReadChunk = 1 << 20;
// A token's user and its SID, and an owner's security descriptor, fit in these.
constexpr DWORD kTokenUserCapacity = sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE;
constexpr DWORD kOwnerDescriptorCapacity = 1024;

// The owner test's calls, looked up at run time as the private directory's are
// (attached/private_directory.cpp): KERNELBASE has them on Windows 8 and later and in Wine.
struct OwnerFunctions {
  decltype(&OpenProcessToken) openProcessToken;
  decltype(&GetTokenInformation) getTokenInformation;
  decltype(&GetFileSecurityW) getFileSecurity;
  decltype(&GetSecurityDescriptorOwner) getSecurityDescriptorOwner;
  decltype(&EqualSid) equalSid;
};

template <typename Function>
bool findOwnerFunction(const wchar_t* dll, Function* function, const char* name) {
  *function = castProcAddress<Function>(findSystemFunction(dll, name));
  return *function != nullptr;
}

bool findOwnerFunctionsIn(const wchar_t* dll, OwnerFunctions* f) {
  return findOwnerFunction(dll, &f->openProcessToken, "OpenProcessToken") &&
         findOwnerFunction(dll, &f->getTokenInformation, "GetTokenInformation") &&
         findOwnerFunction(dll, &f->getFileSecurity, "GetFileSecurityW") &&
         findOwnerFunction(dll, &f->getSecurityDescriptorOwner, "GetSecurityDescriptorOwner") &&
         findOwnerFunction(dll, &f->equalSid, "EqualSid");
}

// Whether the current user owns path. Anything that cannot be read counts as another's.
bool ownedByCurrentUser(const wchar_t* path) {
  static OwnerFunctions f;
  static bool found = false;
  alignas(8) static uint8_t tokenUser[kTokenUserCapacity];
  static bool haveUser = false;
  if (!found) {
    found = findOwnerFunctionsIn(L"kernelbase.dll", &f) || findOwnerFunctionsIn(L"advapi32.dll", &f);
    if (!found) return false;
  }
  if (!haveUser) {
    HANDLE token = nullptr;
    if (!f.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    haveUser = f.getTokenInformation(token, TokenUser, tokenUser, sizeof tokenUser, &size);
    CloseHandle(token);
    if (!haveUser) return false;
  }
  alignas(8) uint8_t descriptor[kOwnerDescriptorCapacity];
  DWORD needed = 0;
  if (!f.getFileSecurity(path, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed)) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!f.getSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) return false;
  return f.equalSid(owner, reinterpret_cast<TOKEN_USER*>(tokenUser)->User.Sid) != FALSE;
}

// The file table, read once: its entries and a hash index of their names.
struct TableIndex {
  FileTableEntry* entries;
  uint8_t* seen;
  uint32_t* slots;  // entry index + 1, or 0 for an empty slot
  uint64_t count;
  uint64_t slotCount;
};

uint64_t hashUnits(const wchar_t* units, uint64_t length) {
  uint64_t hash = 14695981039346656037ull;
  for (uint64_t i = 0; i < length; i++) {
    hash = (hash ^ static_cast<uint16_t>(units[i])) * 1099511628211ull;
  }
  return hash;
}

uint64_t hashEntryName(const FileTableEntry& entry) {
  uint64_t hash = 14695981039346656037ull;
  for (uint32_t i = 0; i < entry.nameLength; i++) hash = (hash ^ nameUnitAt(entry, i)) * 1099511628211ull;
  return hash;
}

bool entryNameIs(const FileTableEntry& entry, const wchar_t* units, uint64_t length) {
  if (entry.nameLength != length) return false;
  for (uint32_t i = 0; i < entry.nameLength; i++) {
    if (nameUnitAt(entry, i) != static_cast<uint16_t>(units[i])) return false;
  }
  return true;
}

void freeTableIndex(TableIndex* index) {
  free(index->entries);
  free(index->seen);
  free(index->slots);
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
    if (entry.flags & LastEntry) break;
  }
  index->slotCount = 2 * index->count + 1;
  index->seen = static_cast<uint8_t*>(calloc(index->count + 1, 1));
  index->slots = static_cast<uint32_t*>(calloc(index->slotCount, sizeof(uint32_t)));
  if (index->seen == nullptr || index->slots == nullptr) {
    freeTableIndex(index);
    return false;
  }
  for (uint64_t i = 0; i < index->count; i++) {
    uint64_t slot = hashEntryName(index->entries[i]) % index->slotCount;
    while (index->slots[slot] != 0) slot = (slot + 1) % index->slotCount;
    index->slots[slot] = static_cast<uint32_t>(i + 1);
  }
  return true;
}

// The entry named units[0, length), or -1.
int64_t findEntry(const TableIndex& index, const wchar_t* units, uint64_t length) {
  uint64_t slot = hashUnits(units, length) % index.slotCount;
  while (index.slots[slot] != 0) {
    uint64_t entry = index.slots[slot] - 1;
    if (entryNameIs(index.entries[entry], units, length)) return static_cast<int64_t>(entry);
    slot = (slot + 1) % index.slotCount;
  }
  return -1;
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

// The listing check's shared state: directories still to list, and what the threads found.
// Several threads list directories at once (one listing costs some 0.3 ms under Wine, and an
// application has hundreds of directories); each file lies in one directory, so each entry's
// seen flag is written by one thread only.
struct ListingWork {
  const wchar_t* root;
  uint64_t rootLength;
  TableIndex* index;
  SRWLOCK lock;                // guards everything below
  CONDITION_VARIABLE changed;  // more directories, one finished, or a thread left
  wchar_t** queue;             // heap copies of the directories still to list
  uint64_t queued;
  uint64_t queueCapacity;
  uint64_t listing;            // directories being listed right now
  uint64_t workers;            // threads inside listDirectories
  bool failed;
};

ListingWork g_listing;

// Threads that list directories (and hash files) at once, the checking thread included.
constexpr uint32_t kListingThreads = 4;

// Adds directory (a copy of it) to the queue; false when memory cannot be had.
bool queueDirectory(const wchar_t* directory) {
  ListingWork& w = g_listing;
  if (w.queued == w.queueCapacity) {
    uint64_t capacity = w.queueCapacity == 0 ? 64 : 2 * w.queueCapacity;
    void* grown = realloc(w.queue, capacity * sizeof(wchar_t*));
    if (grown == nullptr) return false;
    w.queue = static_cast<wchar_t**>(grown);
    w.queueCapacity = capacity;
  }
  wchar_t* copy = _wcsdup(directory);
  if (copy == nullptr) return false;
  w.queue[w.queued++] = copy;
  return true;
}

// Lists one directory: marks the table's files found there with their size, and queues its
// subdirectories. False when it cannot be listed or holds a link, a junction, or a file of
// the table with another size (or a directory under a file's name, which then stays unseen).
bool listDirectory(const wchar_t* directory) {
  ListingWork& w = g_listing;
  wchar_t path[kPathCapacity];
  uint64_t length = wcslen(directory);
  if (length + 3 > kPathCapacity) return false;
  wmemcpy(path, directory, length);
  wmemcpy(path + length, L"\\*", 3);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(path, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows Vista knows neither the basic level nor the large fetch.
    find = FindFirstFileExW(path, FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
  }
  if (find == INVALID_HANDLE_VALUE) return false;
  bool matches = true;
  do {
    const wchar_t* name = data.cFileName;
    if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
    uint64_t nameLength = wcslen(name);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || length + 1 + nameLength + 1 > kPathCapacity) {
      matches = false;
      break;
    }
    path[length] = L'\\';
    wmemcpy(path + length + 1, name, nameLength + 1);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AcquireSRWLockExclusive(&w.lock);
      bool queued = queueDirectory(path);
      ReleaseSRWLockExclusive(&w.lock);
      WakeAllConditionVariable(&w.changed);
      if (!queued) {
        matches = false;
        break;
      }
      continue;
    }
    int64_t entry = findEntry(*w.index, path + w.rootLength + 1, length + nameLength - w.rootLength);
    if (entry >= 0) {
      uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      if (size != w.index->entries[entry].size) {
        matches = false;
        break;
      }
      w.index->seen[entry] = 1;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return matches;
}

// Takes directories from the queue and lists them until none is left and none is being listed
// (or one failed). Run by the checking thread and by the launcher threads it starts, each
// counted in workers by the checking thread before it runs.
void listDirectories() {
  ListingWork& w = g_listing;
  AcquireSRWLockExclusive(&w.lock);
  for (;;) {
    while (w.queued == 0 && w.listing > 0 && !w.failed) {
      SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
    }
    if (w.queued == 0 || w.failed) break;
    wchar_t* directory = w.queue[--w.queued];
    w.listing++;
    ReleaseSRWLockExclusive(&w.lock);
    bool listed = listDirectory(directory);
    free(directory);
    AcquireSRWLockExclusive(&w.lock);
    w.listing--;
    if (!listed) w.failed = true;
    WakeAllConditionVariable(&w.changed);
  }
  w.workers--;
  ReleaseSRWLockExclusive(&w.lock);
  WakeAllConditionVariable(&w.changed);
}

// Every file of the table is there with its size, from the listings of the copy's
// directories: one enumeration per directory, no request per file, several directories at
// once. A link, a junction or a directory in a file's place fails the check; files the table
// does not name are left alone.
bool listingMatches(const wchar_t* root, TableIndex* index) {
  ListingWork& w = g_listing;
  AcquireSRWLockExclusive(&w.lock);
  w.root = root;
  w.rootLength = wcslen(root);
  w.index = index;
  w.failed = !queueDirectory(root);
  ReleaseSRWLockExclusive(&w.lock);
  startCountedThreads(listDirectories, w.failed ? 0 : kListingThreads - 1, &w.lock, &w.workers);
  listDirectories();
  // Every thread out of the work before its state goes.
  AcquireSRWLockExclusive(&w.lock);
  while (w.workers > 0) SleepConditionVariableSRW(&w.changed, &w.lock, INFINITE, 0);
  bool matches = !w.failed;
  while (w.queued > 0) free(w.queue[--w.queued]);
  ReleaseSRWLockExclusive(&w.lock);
  for (uint64_t i = 0; matches && i < index->count; i++) {
    if (!index->seen[i]) matches = false;
  }
  return matches;
}

// The SHA-256 of the file at root\<entry's name>; false when it cannot be read whole.
bool hashFile(const wchar_t* root, const FileTableEntry& entry, uint8_t* buffer, uint8_t digest[kSha256DigestSize]) {
  wchar_t name[kPathCapacity];
  wchar_t path[kPathCapacity];
  for (uint32_t i = 0; i < entry.nameLength; i++) name[i] = static_cast<wchar_t>(nameUnitAt(entry, i));
  name[entry.nameLength] = L'\0';
  if (!joinCachePath(path, root, name)) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  Sha256 hash;
  sha256Begin(&hash);
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, kReadChunk, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    sha256Add(&hash, buffer, read);
    total += read;
  }
  CloseHandle(file);
  sha256End(&hash, digest);
  return ok && total == entry.size;
}

// The hashing's shared state: the files are hashed on several threads at once, each taking the
// next file of the table (the main module, the largest as a rule, first).
struct HashingWork {
  const wchar_t* root;
  const TableIndex* index;
  uint8_t* hashes;
  volatile LONG64 next;     // the next file to take
  volatile LONG failed;
  SRWLOCK lock;             // guards workers
  CONDITION_VARIABLE ended;
  uint64_t workers;         // threads inside hashFiles, counted before they start
};

HashingWork g_hashing;

void hashFiles() {
  HashingWork& w = g_hashing;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(kReadChunk));
  if (buffer == nullptr) InterlockedExchange(&w.failed, 1);
  while (buffer != nullptr && InterlockedCompareExchange(&w.failed, 0, 0) == 0) {
    uint64_t file = static_cast<uint64_t>(InterlockedIncrement64(&w.next) - 1);
    if (file >= w.index->count) break;
    if (!hashFile(w.root, w.index->entries[file], buffer, w.hashes + file * kSha256DigestSize)) {
      InterlockedExchange(&w.failed, 1);
    }
  }
  free(buffer);
  AcquireSRWLockExclusive(&w.lock);
  w.workers--;
  ReleaseSRWLockExclusive(&w.lock);
  WakeAllConditionVariable(&w.ended);
}

// Every file's hash, in table order, into hashes (count * 32 bytes).
bool hashAllFiles(const wchar_t* root, const TableIndex& index, uint8_t* hashes) {
  HashingWork& w = g_hashing;
  w.root = root;
  w.index = &index;
  w.hashes = hashes;
  w.next = 0;
  w.failed = 0;
  uint64_t helpers = index.count < kListingThreads ? index.count : kListingThreads;
  startCountedThreads(hashFiles, helpers > 0 ? helpers - 1 : 0, &w.lock, &w.workers);
  hashFiles();
  AcquireSRWLockExclusive(&w.lock);
  while (w.workers > 0) SleepConditionVariableSRW(&w.ended, &w.lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&w.lock);
  return w.failed == 0;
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
  uint64_t expected = kCopyRecordFixedSize + (contents ? index.count * kSha256DigestSize : 0);
  bool matches = GetFileSizeEx(record, &size) && static_cast<uint64_t>(size.QuadPart) == expected &&
                 readWhole(record, fixed, sizeof fixed) && memcmp(fixed, kCopyRecordTag, sizeof kCopyRecordTag) == 0 &&
                 memcmp(fixed + 8, cacheKey(), kCacheKeySize) == 0 &&
                 readLittleEndian64(fixed + 40) == index.count &&
                 readLittleEndian64(fixed + 48) == (contents ? kCacheFlagContentsCheck : 0);
  if (matches && check == FileCheck::AsPacked) matches = listingMatches(root, &index);
  if (matches && contents && check == FileCheck::AsPacked) {
    uint64_t hashBytes = index.count * kSha256DigestSize;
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
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         ownedByCurrentUser(path);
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
  uint64_t hashBytes = contents ? index.count * kSha256DigestSize : 0;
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
