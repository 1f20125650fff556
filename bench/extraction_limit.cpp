// The limit that the launcher's extraction is measured against: the least a process can do to
// turn the same attached data into the same bytes on disk. It decodes the compressed stream
// with the same zstd decoder and buffers as the launcher (ZSTD_decompressStream into a
// 131,072-byte staging buffer, a 32,768-byte write buffer) and writes every file's bytes with
// the same WriteFile calls, but into one single file: no directories, no file per entry, no
// header checks, no child process.
//
//   extraction_limit ATTACHED_DATA OUTPUT_NAME
//
// OUTPUT_NAME is a file name in the temporary directory (GetTempPathW), where the launcher
// puts its extraction directories, so that both write to the same file system.
// The attached data (as braxel-pack write leaves it) is read into memory first; that time is
// left out. Writes "<counter> <left out>" to the file named by BENCH_STAMP_FILE (see
// bench_driver): the counter once the output file is closed and the decoder freed, and the
// counter ticks spent loading the input. Then removes the output file and prints
// "limit bytes=<decompressed> window=<frame window> decoder=<decoder's memory for the frame>".
#include <windows.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader, ZSTD_estimateDStreamSize_fromFrame
#include <zstd.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <vector>

namespace {

const size_t kStagingSize = 131072;  // the launcher's staging buffer
const DWORD kChunkSize = 32768;      // the launcher's write buffer and largest WriteFile

[[noreturn]] void failWith(const char* what) {
  fprintf(stderr, "extraction_limit: %s\n", what);
  exit(2);
}

uint64_t readLittleEndian(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; i--) value = (value << 8) | bytes[i];
  return value;
}

struct Input {
  uint8_t* data = nullptr;
  uint64_t size = 0;
};

Input loadFile(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) failWith("cannot open the attached data");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) failWith("cannot read the attached data's size");
  Input input;
  input.size = static_cast<uint64_t>(size.QuadPart);
  input.data = static_cast<uint8_t*>(malloc(input.size));
  if (input.data == nullptr) failWith("cannot allocate memory for the attached data");
  uint64_t done = 0;
  while (done < input.size) {
    uint64_t left = input.size - done;
    DWORD want = left < (1u << 26) ? static_cast<DWORD>(left) : (1u << 26);
    DWORD got = 0;
    if (!ReadFile(file, input.data + done, want, &got, nullptr) || got == 0) failWith("cannot read the attached data");
    done += got;
  }
  CloseHandle(file);
  return input;
}

// The file sizes in table order; the table is trusted here (braxel-pack wrote it).
std::vector<uint64_t> fileSizes(const Input& input, uint64_t tableSize) {
  std::vector<uint64_t> sizes;
  uint64_t position = 16;
  uint64_t end = 16 + tableSize;
  auto skipString = [&]() {
    while (position + 2 <= end && readLittleEndian(input.data + position, 2) != 0) position += 2;
    position += 2;
  };
  while (position + 12 <= end) {
    uint32_t flags = static_cast<uint32_t>(readLittleEndian(input.data + position, 4));
    sizes.push_back(readLittleEndian(input.data + position + 4, 8));
    position += 12;
    skipString();
    if (flags & 2) skipString();
    if (flags & 4) break;
  }
  return sizes;
}

struct Decoder {
  ZSTD_DCtx* context;
  uint8_t* staging;
  ZSTD_inBuffer input;
  ZSTD_outBuffer cursor;
  bool lastCallFilledStaging;
};

// The launcher's way of handing out the decompressed sequence: copy from the staging buffer,
// refill it with one decoder call when it is empty.
void readDecompressed(Decoder* decoder, uint8_t* dst, uint64_t n) {
  while (n > 0) {
    if (decoder->cursor.pos < decoder->cursor.size) {
      uint64_t available = decoder->cursor.size - decoder->cursor.pos;
      uint64_t count = n < available ? n : available;
      memcpy(dst, decoder->staging + decoder->cursor.pos, static_cast<size_t>(count));
      decoder->cursor.pos += static_cast<size_t>(count);
      dst += count;
      n -= count;
      continue;
    }
    if (decoder->input.pos >= decoder->input.size && !decoder->lastCallFilledStaging) {
      failWith("the compressed stream ends before the last file");
    }
    decoder->cursor = {decoder->staging, kStagingSize, 0};
    size_t result = ZSTD_decompressStream(decoder->context, &decoder->cursor, &decoder->input);
    if (ZSTD_isError(result)) failWith("the decoder refused the compressed stream");
    decoder->lastCallFilledStaging = decoder->cursor.pos == kStagingSize;
    decoder->cursor.size = decoder->cursor.pos;
    decoder->cursor.pos = 0;
  }
}

uint8_t g_chunk[kChunkSize];

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: extraction_limit ATTACHED_DATA OUTPUT_NAME\n");
    return 2;
  }
  static wchar_t outputPath[MAX_PATH + 1];
  DWORD tempLength = GetTempPathW(MAX_PATH + 1, outputPath);
  if (tempLength == 0 || tempLength + wcslen(argv[2]) >= MAX_PATH) failWith("no room for the output path");
  wcscat(outputPath, argv[2]);
  LARGE_INTEGER loadStart, loadEnd, end;
  QueryPerformanceCounter(&loadStart);
  Input input = loadFile(argv[1]);
  if (input.size < 16) failWith("the attached data is shorter than its header");
  uint64_t tableSize = readLittleEndian(input.data, 8);
  uint64_t streamSize = readLittleEndian(input.data + 8, 8);
  if (tableSize > input.size - 16 || streamSize > input.size - 16 - tableSize) {
    failWith("the attached data's header does not fit its size");
  }
  std::vector<uint64_t> sizes = fileSizes(input, tableSize);
  const uint8_t* stream = input.data + 16 + tableSize;
  DeleteFileW(outputPath);  // left by a run that did not end well; not timed
  QueryPerformanceCounter(&loadEnd);

  Decoder decoder;
  decoder.staging = static_cast<uint8_t*>(malloc(kStagingSize));
  decoder.context = ZSTD_createDCtx();
  if (decoder.staging == nullptr || decoder.context == nullptr) failWith("cannot allocate the decoder");
  decoder.input = {stream, static_cast<size_t>(streamSize), 0};
  decoder.cursor = {decoder.staging, 0, 0};
  decoder.lastCallFilledStaging = false;
  // A new file, made the cheapest way, as the launcher makes its files: replacing would
  // truncate it under Wine, and on ext4 a file truncated to nothing is written out to disk
  // when it is closed.
  HANDLE output = CreateFileW(outputPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
  if (output == INVALID_HANDLE_VALUE) failWith("cannot create the output file");
  uint64_t total = 0;
  for (uint64_t size : sizes) {
    uint64_t remaining = size;
    while (remaining > 0) {
      DWORD chunk = remaining < kChunkSize ? static_cast<DWORD>(remaining) : kChunkSize;
      readDecompressed(&decoder, g_chunk, chunk);
      DWORD written = 0;
      if (!WriteFile(output, g_chunk, chunk, &written, nullptr)) failWith("WriteFile failed");
      remaining -= chunk;
    }
    total += size;
  }
  CloseHandle(output);
  ZSTD_freeDCtx(decoder.context);
  free(decoder.staging);
  QueryPerformanceCounter(&end);

  wchar_t stampPath[32768];
  DWORD length = GetEnvironmentVariableW(L"BENCH_STAMP_FILE", stampPath, 32768);
  if (length > 0 && length < 32768) {
    FILE* stamp = _wfopen(stampPath, L"w");
    if (stamp == nullptr) failWith("cannot write the stamp file");
    fprintf(stamp, "%lld %lld\n", static_cast<long long>(end.QuadPart),
            static_cast<long long>(loadEnd.QuadPart - loadStart.QuadPart));
    fclose(stamp);
  }
  DeleteFileW(outputPath);

  ZSTD_frameHeader header;
  unsigned long long window = 0;
  if (ZSTD_getFrameHeader(&header, stream, static_cast<size_t>(streamSize)) == 0) window = header.windowSize;
  size_t decoderSize = ZSTD_estimateDStreamSize_fromFrame(stream, static_cast<size_t>(streamSize));
  printf("limit bytes=%llu window=%llu decoder=%llu\n", static_cast<unsigned long long>(total), window,
         static_cast<unsigned long long>(ZSTD_isError(decoderSize) ? 0 : decoderSize));
  return 0;
}
