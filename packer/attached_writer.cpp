#include "packer/attached_writer.h"

#include <thread>

#include <zstd.h>

#include "attached/attached_format.h"

static void appendLittleEndian(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) {
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

static void appendUtf16(std::string* out, const std::u16string& text) {
  for (char16_t unit : text) {
    appendLittleEndian(out, unit, 2);
  }
  appendLittleEndian(out, 0, 2);
}

std::string encodeFileTable(const std::vector<TableRecord>& records) {
  std::string table;
  for (const TableRecord& record : records) {
    appendLittleEndian(&table, record.flags, 4);
    appendLittleEndian(&table, record.size, 8);
    appendUtf16(&table, record.name);
    if (record.flags & SecondString) {
      appendUtf16(&table, record.secondString);
    }
  }
  return table;
}

bool compressToFrame(std::string_view content, const CompressionSettings& settings,
                     std::string* frame, std::string* error) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  if (context == nullptr) {
    *error = "zstd could not allocate a compression context";
    return false;
  }
  int threads = settings.threads > 0 ? settings.threads
                                     : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  size_t result = ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, settings.level);
  if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, settings.windowLog);
  if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, threads);
  if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
  if (!ZSTD_isError(result)) result = ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
  if (ZSTD_isError(result)) {
    *error = std::string("zstd refused a setting: ") + ZSTD_getErrorName(result);
    ZSTD_freeCCtx(context);
    return false;
  }
  frame->clear();
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  ZSTD_inBuffer input = {content.data(), content.size(), 0};
  for (;;) {
    ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
    size_t remaining = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    if (ZSTD_isError(remaining)) {
      *error = std::string("zstd failed to compress: ") + ZSTD_getErrorName(remaining);
      ZSTD_freeCCtx(context);
      return false;
    }
    frame->append(buffer.data(), output.pos);
    if (remaining == 0) {
      break;
    }
  }
  ZSTD_freeCCtx(context);
  return true;
}

std::string attachedDataTail(uint64_t streamEnd) {
  std::string tail;
  uint64_t trailerOffset = (streamEnd + 7) / 8 * 8;
  tail.append(trailerOffset - streamEnd, '\0');
  appendLittleEndian(&tail, trailerOffset, 8);
  return tail;
}

std::string assembleAttachedData(std::string_view table, std::string_view stream) {
  std::string data;
  appendLittleEndian(&data, table.size(), 8);
  appendLittleEndian(&data, stream.size(), 8);
  data.append(table);
  data.append(stream);
  data.append(attachedDataTail(data.size()));
  return data;
}
