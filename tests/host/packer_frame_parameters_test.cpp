// The zstd frame the writer makes: it declares the smallest window that holds the whole
// content (the launcher's decoder commits what the frame declares), and its bytes do not depend
// on the number of compression threads, also when the content spans many of zstd's jobs.
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <gtest/gtest.h>

#include "attached/attached_format.h"
#include "packer/pack/attached_writer.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// An application of one in-memory file of these bytes.
ApplicationTree treeOf(const fs::path& root, std::string content) {
  ApplicationTree tree;
  tree.root = root;
  PackedFile file;
  file.name = u"main.dll";
  file.size = content.size();
  file.inMemory = true;
  file.content = std::move(content);
  file.contentSource = "test";
  tree.files.push_back(std::move(file));
  return tree;
}

// The attached data that writeAttachedDataFile makes of tree, read back.
std::string writtenData(const ApplicationTree& tree, const CompressionSettings& settings, const fs::path& output) {
  PackResult failure = writeAttachedDataFile(tree, settings, output);
  EXPECT_FALSE(failure.has_value()) << failure->message;
  return readFileBytes(output);
}

// Bytes that compress, but not to nothing: lines of numbers.
std::string text(size_t size) {
  std::string bytes;
  for (uint64_t i = 0; bytes.size() < size; i++) bytes += std::to_string(i * 2654435761u % 1000003) + "\n";
  bytes.resize(size);
  return bytes;
}

TEST(PackerFrameParametersTest, FrameDeclaresTheSmallestWindowThatHoldsTheContent) {
  fs::path directory = makeTestDirectory("packer_frame_window");
  struct WindowCase {
    uint64_t contentSize;
    int maxWindowLog;  // --window-log
    int declared;
  };
  const WindowCase cases[] = {
      {0, 27, 10},                          // nothing to hold: zstd's smallest window
      {1, 27, 10},
      {1023, 27, 10},
      {1024, 27, 10},
      {1025, 27, 11},
      {180000, 27, 18},                     // the size of the demo application
      {(1 << 20) - 1, 27, 20},
      {1 << 20, 27, 20},
      {(1 << 20) + 1, 27, 21},
      {(1 << 20) + 1, 20, 20},              // a smaller window asked for stays
      {(1 << 20) + 1, 10, 10},
      {(uint64_t{1} << 27) + 1, 27, 27},    // more than the launcher's largest window
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.contentSize) + " bytes, --window-log " + std::to_string(c.maxWindowLog));
    CompressionSettings settings;
    settings.level = 1;
    settings.windowLog = c.maxWindowLog;
    std::string data = writtenData(treeOf(directory / "app", text(c.contentSize)), settings, directory / "app.bin");
    FileTableCursor cursor = {};
    ASSERT_EQ(checkAttachedDataHeader(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &cursor),
              FormatFault::None);
    ZSTD_frameHeader header = {};
    ASSERT_EQ(ZSTD_getFrameHeader(&header, data.data() + cursor.tableEnd, data.size() - cursor.tableEnd), 0u);
    EXPECT_EQ(header.windowSize, uint64_t{1} << c.declared);
    EXPECT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_EQ(frameWindowLog(c.contentSize, c.maxWindowLog), c.declared);
  }
}

// 3 MiB of noise, again and again with a numbered line in its middle, to size bytes. Where a
// job starts, the copy before lies further back than its overlap, so that only long-distance
// matching finds it; and level 19 takes seconds on such bytes, not a minute.
std::string repeatedNoise(size_t size) {
  std::string block(3 << 20, '\0');
  uint32_t state = 1;
  for (char& byte : block) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  std::string bytes;
  for (int copy = 0; bytes.size() < size; copy++) {
    bytes += block.substr(0, 1 << 20) + "copy " + std::to_string(copy) + "\n" + block.substr(1 << 20);
  }
  bytes.resize(size);
  return bytes;
}

// Level 19 turns on zstd's long-distance matching, whose state runs through all jobs in order;
// the content makes three jobs (the last a small one), so the workers really divide it.
TEST(PackerFrameParametersTest, SameBytesWhateverTheNumberOfThreads) {
  fs::path directory = makeTestDirectory("packer_frame_threads");
  ApplicationTree tree = treeOf(directory / "app", repeatedNoise(2 * kCompressionJobSize + 12345));
  CompressionSettings settings;
  ASSERT_EQ(settings.level, 19);
  settings.threads = 1;
  std::string one = writtenData(tree, settings, directory / "one.bin");
  settings.threads = 3;
  std::string three = writtenData(tree, settings, directory / "three.bin");
  EXPECT_LT(one.size(), 4u << 20) << "the copies were not found";
  EXPECT_TRUE(one == three) << "1 and 3 threads give different bytes";
}

}  // namespace
