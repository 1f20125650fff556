// The threads that create, write and close the extracted files while the parent run's main
// thread goes on decoding. On Windows a scanner looks at a file when it is closed, and under
// Wine every create, first write and close of a file is a request to the wineserver: done one
// file after another on the decoding thread, that waiting adds to the decoding. Here it
// overlaps with decoding and with the other files' (under Wine only in part: the wineserver
// serves one request at a time).
//
// The decoding thread hands each file over in table order (handOverFileOrAbort), then its
// bytes in chunks (takeFreeChunkOrAbort, handOverChunk), then says the file is complete
// (finishFile). A writer takes the next file nobody has taken and handles it to its end. What
// the pool keeps:
//   - Files are created in table order: a writer creates its file only once the file before
//     it was created (or failed, or was skipped). Files are opened without sharing, so a later
//     entry that names an earlier file still open (the same name in another case, a short
//     name) fails to open; it then waits until every earlier file is closed and tries once
//     more, and replaces it as one file after another would. A file the thread of files_ahead.h
//     opened before its writer came to it is taken in the same turn instead.
//   - A file's chunks are written in order, in g_chunkWriter calls of at most kWriteChunkSize
//     bytes, by the writer that created it.
//   - The first failure in table order wins. No file after it is created from then on; a later
//     file that a writer had created already is deleted again once the pool has stopped
//     (deleteFilesAfterFailedFile), so that what stays on disk is what writing one file after
//     another would have left.
//   - A writer holds g_launchState.stopGate shared from its look at stopRequested until its
//     file is closed, so a console handler that has passed the gate finds no file open. It
//     never waits for the gate: when a handler holds it or waits for it, the stop is marked,
//     and the writer creates nothing.
//   - At most kChunkBytesLimit bytes of chunks exist at once, kFileSlotCount files are in flight.
//
// The pool's state (its slots, chunks, counters and first failure) stays in file_writers.cpp,
// not in g_launchState: only these functions and the writers touch it, all within one
// extractFilesOrAbort, and no other module and no console handler reads it. What the handler's
// stop needs of the writers is the stop gate they hold (g_launchState.stopGate); what the
// thread working ahead needs is fileWriterFailed, which the walk hands it.
#pragma once

#include <windows.h>

#include <stdint.h>

inline constexpr DWORD kWriteChunkSize = 0x8000;  // the most one WriteFile call moves
// The most one chunk holds: two writes' worth. The decoding thread takes a chunk, hands it
// over and wakes its writer (a few microseconds each under Wine, 8,200 writes in the benchmark
// application) once for two writes. Larger chunks cost more than they save: the decoding
// thread copies into chunk memory that the writers' cores have just read, and the more of it
// is in flight the less of it is still in the decoding core's cache (measured on the benchmark
// application: copying took about 50 ms with chunks of 32 or 64 KiB, 70 ms with 128 KiB and
// 100 ms with 256 KiB; the same copy into one buffer that stays in the cache takes 7 ms).
inline constexpr DWORD kChunkRoom = 2 * kWriteChunkSize;
// At most three writers. Measured under Wine 8 on a shared machine at a load of 14 to 19
// (bench's 10,000-file scale tree, runs alternating): one writer was slower than three, four
// slower still; on Windows, where files are created and closed in parallel, more than one is
// the point. The first writer starts with the first file, another only when more than
// kFilesWaitingPerWriter files wait for a free writer: an application of a few files pays for
// one thread (each costs about 1 ms to start under Wine), a tree of many has all three within
// its first files.
inline constexpr uint32_t kWriterThreadCount = 3;
inline constexpr uint64_t kFilesWaitingPerWriter = 4;
// How long a writer looks for its turn to create its file before it sleeps for it. Measured
// under Wine 8 on bench's 10,000-file scale tree (8 runs alternating): 143 µs per file against
// 161 µs for a writer that sleeps at once.
inline constexpr LONGLONG kCreateTurnLookMicroseconds = 200;
// Files handed over and not yet retired (closed, and every file before them closed too). A
// run of small files is decoded far faster than files are created (under Wine about 0.2 ms
// each, one after another): with 64 the decoding of the benchmark application waited about
// 120 ms for slots; with 512 the writers catch up while larger files decode.
inline constexpr uint32_t kFileSlotCount = 512;
// At most 4 MiB of decoded bytes wait for their writer, counted by the room their chunks take.
// With 8 MiB the parent's peak private memory came within 2 MiB of its allowance (the
// decoder's need plus 16 MiB), and the time did not move measurably.
inline constexpr uint64_t kChunkBytesLimit = 4u << 20;

// Up to kChunkRoom bytes of one file, written with one g_chunkWriter call for each
// kWriteChunkSize bytes from its start. A full chunk is used again for the next piece; a
// shorter one (a file's last piece) has room for its bytes alone and is freed once written, so
// that many small files in flight hold little.
struct WriteChunk {
  WriteChunk* next;  // the file's next chunk, or the next free chunk
  DWORD size;        // bytes in use
  DWORD room;        // kChunkRoom, or the size it was made for
  uint8_t* bytes;    // room bytes, right after the chunk in the same allocation
};

// Resets the pool: no file, no thread. Ends with "Error, couldn't allocate memory." when its
// failure buffer cannot be had (a slot's path buffer is allocated with its first file).
void resetFileWriters();

// Starts the pool's first thread, once the extraction directory exists: under Wine a new
// thread's start holds up the other threads' calls to the system for a few milliseconds, and
// making the directory is a string of such calls. False when no thread can be had.
[[nodiscard]] bool startFirstFileWriter();

// Hands the next file of the table over: copies path (the file's target path) into a free
// slot, waiting for one, and starts another writer when too many files wait for one. Returns
// false, with nothing handed over, once a writer has failed. Ends with "Error, couldn't
// allocate memory." when the copy cannot be had.
[[nodiscard]] bool handOverFileOrAbort(const wchar_t* path);

// A chunk with room for size bytes (at most kChunkRoom) for the file handed over last,
// waiting until the limit allows one. Returns null once a writer has failed. Ends with
// "Error, couldn't allocate memory." when a new chunk cannot be had.
WriteChunk* takeFreeChunkOrAbort(DWORD size);

// Gives chunk, holding chunk->size bytes, to the file handed over last.
void handOverChunk(WriteChunk* chunk);

// Gives back a chunk taken but not handed over.
void returnFreeChunk(WriteChunk* chunk);

// Every chunk of the file handed over last has been handed over.
void finishFile();

// Hands nothing more over (a file still open for chunks counts as complete), waits until the
// writers have closed every file and finished, and frees the pool's buffers. The writers'
// threads stay, waiting for other work or the end of the process (platform/launcher_threads.h).
void stopFileWriters();

// Whether a writer has failed so far; any thread may ask. The walk hands this function to the
// thread that works ahead of the writers (directories_ahead.h), which stops on a failure.
bool fileWriterFailed();

// After stopFileWriters, when a writer failed: deletes the files after the failed one that
// writers created all the same (closed already; one that cannot be deleted stays, no worse).
// Returns the failed file's position in the table.
uint64_t deleteFilesAfterFailedFile();

// After stopFileWriters, when a writer failed: ends as one file after another would have
// ended at the failed file: "Error, failed to open '<path>' for writing." or "Error, couldn't
// unpack file to target path." with the system error, exit code 2. Removes nothing: the walk
// of file_extraction.h clears up first.
[[noreturn]] void endWithFileWriterFailure();

// The call that writes each chunk: WriteFile in every launcher, called on the writer threads.
// Tests replace it to watch how a file is cut into chunks and to make a write fail.
using ChunkWriter = BOOL(WINAPI*)(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped);
extern ChunkWriter g_chunkWriter;
