// The types of what extraction keeps in the process-wide LaunchState (launcher/launch_state.h),
// with the constants that size them: types only, no functions, so that the state record holds
// them without depending on the modules that work on them. Their functions: the decoder's in
// stream_decoder.h, the registry's in directory_registry.h, the handles opened ahead in
// files_ahead.h.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>
#include <zstd.h>

inline constexpr size_t kStagingBufferSize = 0x20000;  // 131,072 bytes of decoder output

// The streaming decoder and its buffers. Staging cursor, input and lastCallFilledStaging carry
// over from chunk to chunk and from file to file: the files are consecutive slices of one
// decoded sequence.
struct DecompressionState {
  ZSTD_DCtx* decoder;  // default parameters: windows up to 2^27 bytes, no dictionary
  // src is the first byte of the compressed stream, size its length, pos what the decoder
  // has consumed so far.
  ZSTD_inBuffer input;
  uint8_t* stagingBuffer;  // kStagingBufferSize bytes on the heap
  // During a decoder call the output window {stagingBuffer, kStagingBufferSize, 0}; between
  // calls a read cursor: size = bytes the last call produced, pos = bytes handed out.
  ZSTD_outBuffer staging;
  // The last decoder call filled the staging buffer completely, so the decoder may hold more
  // output even when all input has been consumed.
  bool lastCallFilledStaging;
  // The last decoder call ended the frame: everything decoded and flushed, the checksum (when
  // the frame carries one) compared.
  bool frameEnded;
};

inline constexpr int32_t kDirectoryRegistryCapacity = 1024;

// Directories known to exist. Lookups compare whole paths, exactly and case-sensitively.
// Entries are heap copies, never removed or freed.
struct DirectoryRegistry {
  // The user's profile directory ("{HOME}"), so that a climb from below it stops there without
  // touching the file system. Null until a climb first has to go above the extraction base:
  // its expansion loads SHELL32 (with user32 and COM), which a start whose base exists never
  // needs.
  const wchar_t* home;
  wchar_t* entries[kDirectoryRegistryCapacity];  // directories this process created or found
  int32_t count;                                 // entries in use
  // Held exclusively around every look at home, entries and count (all zero is an unlocked
  // lock).
  SRWLOCK lock;
};

// At most this many files are open ahead of the writers at once (files_ahead.h). Enough for
// the small files of a real application to be opened while its main module decodes; few
// enough that the open handles never come near a system's limits (under Wine each is a
// descriptor of the wineserver, shared by every process of the prefix).
inline constexpr uint64_t kFilesOpenedAheadLimit = 1024;
