#include "packer/pack/attached_writer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

// For ZSTD_getFrameProgression: how far the workers have come, for the progress line.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "attached/attached_encoder.h"
#include "packer/host/file_io.h"
#include "packer/host/output_file.h"

namespace {

struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using CompressionContext = std::unique_ptr<ZSTD_CCtx, ContextDeleter>;

// A context for one frame that declares the window frameWindowLog chose for contentSize and
// carries a content checksum but no content size: the launcher reads the frame to its end,
// where the decoder compares the checksum, so a changed byte anywhere in the stream stops the
// run before anything runs. The writer streams, so zstd never learns the content size by
// itself; the window is set here from it, and nothing else follows the size.
PackResult makeCompressionContext(const CompressionSettings& settings, uint64_t contentSize,
                                  CompressionContext* context) {
  context->reset(ZSTD_createCCtx());
  if (*context == nullptr) return systemError("zstd could not allocate a compression context");
  // zstd takes at most 256 workers on 64-bit systems.
  int threads = settings.threads > 0
                    ? settings.threads
                    : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 256u));
  // Long-distance matching finds the copies further back than a job's overlap (its state runs
  // through all jobs in order), so it keeps small jobs from costing bytes. zstd turns it on by
  // itself for the strong strategies only at a 2^27 window; the window now follows the content,
  // so the same levels turn it on here at any window. Without it the overlap is a share of the
  // window instead, a whole job at 2^26. The first 60 MB of the benchmark tar (window 2^26),
  // level 19, 8 threads, one run each at a load of 15: zstd's defaults (one job, one core)
  // 52 s, 54 s of processor, 17,173,921 bytes; 8 MiB jobs without long-distance matching 25 s,
  // 86 s, 17,296,904 bytes; with it 38 s, 75 s, 17,277,434 bytes (+0.6 %).
  int longDistance = ZSTD_getCParams(settings.level, 0, 0).strategy >= ZSTD_btopt ? ZSTD_ps_enable : ZSTD_ps_auto;
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, settings.level},
      {ZSTD_c_windowLog, frameWindowLog(contentSize, settings.windowLog)},
      {ZSTD_c_nbWorkers, threads},
      {ZSTD_c_jobSize, static_cast<int>(kCompressionJobSize)},
      {ZSTD_c_overlapLog, kCompressionOverlapLog},
      {ZSTD_c_enableLongDistanceMatching, longDistance},
      {ZSTD_c_contentSizeFlag, 0},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_dictIDFlag, 0},
  };
  for (auto [parameter, value] : parameters) {
    size_t result = ZSTD_CCtx_setParameter(context->get(), parameter, value);
    if (ZSTD_isError(result)) return systemError(std::string("zstd refused a setting: ") + ZSTD_getErrorName(result));
  }
  return std::nullopt;
}

}  // namespace

int frameWindowLog(uint64_t contentSize, int maxWindowLog) {
  int windowLog = kMinWindowLog;
  while (windowLog < maxWindowLog && (uint64_t{1} << windowLog) < contentSize) windowLog++;
  return windowLog;
}

PackResult compressToFrame(std::string_view content, const CompressionSettings& settings, std::string* frame) {
  CompressionContext context;
  if (PackResult failure = makeCompressionContext(settings, content.size(), &context)) return failure;
  frame->clear();
  std::string buffer(ZSTD_CStreamOutSize(), '\0');
  ZSTD_inBuffer input = {content.data(), content.size(), 0};
  for (;;) {
    ZSTD_outBuffer output = {buffer.data(), buffer.size(), 0};
    size_t remaining = ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_end);
    if (ZSTD_isError(remaining)) {
      return systemError(std::string("zstd failed to compress: ") + ZSTD_getErrorName(remaining));
    }
    frame->append(buffer.data(), output.pos);
    if (remaining == 0) {
      break;
    }
  }
  return std::nullopt;
}

namespace {

// Feeds one frame's input to the compressor and writes its output as it comes.
class FrameWriter {
 public:
  // budget: how many bytes the frame may take; past it, feed refuses with tooLarge at once,
  // rather than after compressing everything.
  FrameWriter(ZSTD_CCtx* context, PendingOutput* output, uint64_t budget, std::string tooLarge,
              const WriteProgress& progress)
      : context_(context), output_(output), buffer_(kOutputChunk), budget_(budget), tooLarge_(std::move(tooLarge)),
        progress_(progress) {}

  // When the frame ends, the library's workers return to us only once this much output is
  // ready (or all is done): small enough that the progress line keeps moving during the final
  // flush, which at level 19 takes most of the time.
  static constexpr size_t kOutputChunk = 64 << 10;

  PackResult feed(std::string_view bytes, ZSTD_EndDirective mode) {
    ZSTD_inBuffer input = {bytes.data(), bytes.size(), 0};
    for (;;) {
      ZSTD_outBuffer out = {buffer_.data(), buffer_.size(), 0};
      size_t remaining = ZSTD_compressStream2(context_, &out, &input, mode);
      if (ZSTD_isError(remaining)) {
        return systemError(std::string("zstd failed to compress: ") + ZSTD_getErrorName(remaining));
      }
      if (PackResult failure = output_->write(std::string_view(buffer_.data(), out.pos))) {
        return failure;
      }
      written_ += out.pos;
      if (written_ > budget_) return refused(tooLarge_);
      if (progress_) {
        ZSTD_frameProgression frame = ZSTD_getFrameProgression(context_);
        progress_({frame.ingested, frame.consumed, written_});
      }
      bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) return std::nullopt;
    }
  }
  uint64_t written() const { return written_; }

 private:
  ZSTD_CCtx* context_;
  PendingOutput* output_;
  std::vector<char> buffer_;
  uint64_t budget_;
  std::string tooLarge_;
  const WriteProgress& progress_;
  uint64_t written_ = 0;
};

// Streams one file's contents into the frame: exactly the size the scan found, so that a file
// that changes while it is packed cannot make the table and the stream disagree.
PackResult compressFile(const ApplicationTree& tree, const PackedFile& file, FrameWriter* frame,
                        std::vector<char>* buffer) {
  if (file.inMemory) return frame->feed(file.content, ZSTD_e_continue);
  UniqueFd fd;
  if (PackResult failure = openPackedFile(tree, file, &fd)) return failure;
  std::string path = inQuotes(hostPathOf(tree, file));
  uint64_t remaining = file.size;
  while (remaining > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, buffer->size())), n = 0;
    if (PackResult failure = readSome(fd, buffer->data(), want, &n)) {
      return systemError("cannot read " + path + ": " + failure->message);
    }
    if (n == 0) return systemError(path + " shrank while it was packed; pack again");
    if (PackResult failure = frame->feed(std::string_view(buffer->data(), n), ZSTD_e_continue)) return failure;
    remaining -= n;
  }
  char extra;
  size_t n = 0;
  if (PackResult failure = readSome(fd, &extra, 1, &n); failure || n != 0) {
    return systemError(path + " grew while it was packed; pack again");
  }
  return std::nullopt;
}

}  // namespace

PackResult writeAttachedDataFile(const ApplicationTree& tree, const CompressionSettings& settings,
                                 const std::filesystem::path& output, const AttachedDataLimits& limits,
                                 AttachedDataStats* stats, const WriteProgress& progress) {
  auto started = std::chrono::steady_clock::now();
  // The table's size is known from the names alone: refuse before anything is built.
  uint64_t tableSize = 0;
  uint64_t contentSize = 0;
  for (const PackedFile& file : tree.files) {
    tableSize += fileTableRecordSize(file.name.size());
    contentSize += file.size;
  }
  if (tableSize > limits.maxFileTableSize) {
    return refused("the file table of " + inQuotes(tree.root.string()) + " would take " +
                   std::to_string(tableSize) + " bytes; the launcher reads at most " +
                   std::to_string(limits.maxFileTableSize) + ": pack fewer files or shorter names");
  }
  if (kAttachedHeaderSize + tableSize > limits.maxAttachedDataSize) {
    return refused("the file table of " + inQuotes(tree.root.string()) + " alone is larger than an " +
                   "executable can carry");
  }
  std::vector<TableRecord> records(tree.files.size());
  for (size_t i = 0; i < tree.files.size(); i++) {
    records[i].flags = i + 1 == tree.files.size() ? static_cast<uint32_t>(LastEntry) : 0u;
    records[i].size = tree.files[i].size;
    records[i].name = tree.files[i].name;
  }
  std::string table = encodeFileTable(records);
  records.clear();

  PendingOutput out;
  if (PackResult failure = out.create(output)) return failure;
  // The header goes out with a stream size of 0 and is written again once the frame is complete.
  if (PackResult failure = out.write(encodeAttachedDataHeader({table.size(), 0}))) return failure;
  if (PackResult failure = out.write(table)) return failure;

  CompressionContext context;
  if (PackResult failure = makeCompressionContext(settings, contentSize, &context)) return failure;
  std::string tooLarge = "the attached data of " + inQuotes(tree.root.string()) +
                         " would take more than the " + std::to_string(limits.maxAttachedDataSize) +
                         " bytes an executable can carry at most: pack less";
  FrameWriter frame(context.get(), &out, limits.maxAttachedDataSize - kAttachedHeaderSize - table.size(),
                    tooLarge, progress);
  std::vector<char> buffer(1 << 20);
  for (const PackedFile& file : tree.files) {
    if (PackResult failure = compressFile(tree, file, &frame, &buffer)) return failure;
  }
  if (PackResult failure = frame.feed({}, ZSTD_e_end)) return failure;

  uint64_t streamEnd = kAttachedHeaderSize + table.size() + frame.written();
  std::string tail = attachedDataTail(streamEnd);
  uint64_t total = streamEnd + tail.size();
  if (total > limits.maxAttachedDataSize) {  // the padding and trailer went over
    return refused(tooLarge);
  }
  if (PackResult failure = out.write(tail)) return failure;
  if (PackResult failure = out.writeAt(0, encodeAttachedDataHeader({table.size(), frame.written()}))) {
    return failure;
  }
  if (PackResult failure = out.commit()) return failure;
  if (stats != nullptr) {
    stats->contentSize = contentSize;
    stats->windowLog = frameWindowLog(contentSize, settings.windowLog);
    stats->attachedDataSize = total;
    stats->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  return std::nullopt;
}
