// A packed executable whose compressed stream was changed after packing (a bad download, a
// disk fault): one byte changed in each region of the stream. The launcher ends with the
// decode message and exit code 2, the application never runs and nothing stays in the
// temporary directory; verify and extract report the damage, and extract writes nothing.
#include <gtest/gtest.h>

#include "attached/attached_format.h"
#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

struct PackedApplication {
  std::string executable;  // the launcher's bytes
  size_t streamStart = 0;  // the stream's first byte in executable
  uint64_t streamSize = 0;
};

// Bytes no compressor can shrink, so that zstd stores them in raw (literal) blocks.
std::string noiseBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

PackedApplication packApplication(const fs::path& directory) {
  fs::path app = directory / "app";
  fs::create_directories(app);
  writeFileBytes(app / "main.dll", fixtureBytes("probe_main.dll"));
  writeTreeFile(app, "data/noise.bin", noiseBytes(300000));
  writeTreeFile(app, "readme.txt", std::string(5000, 'r'));
  fs::path raw = directory / "app.bin";
  fs::path exe = directory / "app.exe";
  ProcessResult written = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o", raw.string(), "--quiet"});
  EXPECT_EQ(written.exitCode, 0) << written.standardError;
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", exe.string(), "--quiet",
                                        "--launcher-dir", windowsBuildDirectory().string()});
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
  PackedApplication result;
  std::string data = readFileBytes(raw);
  result.executable = readFileBytes(exe);
  size_t dataStart = result.executable.find(data);
  EXPECT_NE(dataStart, std::string::npos);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  result.streamStart = dataStart + kAttachedHeaderSize + readLittleEndian64(bytes);
  result.streamSize = readLittleEndian64(bytes + 8);
  return result;
}

struct Block {
  size_t offset;  // of its 3-byte header, from the stream's start
  uint32_t type;  // 0 raw, 1 run-length, 2 compressed
  uint32_t size;  // of its content
};

// The blocks of the frame: a frame header of 6 bytes (what the packer writes: no content
// size, no dictionary id, a window descriptor), then 3-byte block headers, each followed by
// its content (one byte for a run-length block), then the 4-byte checksum.
std::vector<Block> frameBlocks(const PackedApplication& packed) {
  const uint8_t* stream = reinterpret_cast<const uint8_t*>(packed.executable.data()) + packed.streamStart;
  EXPECT_EQ(stream[4] & 0x04, 0x04) << "the frame carries no checksum";
  std::vector<Block> blocks;
  size_t offset = 6;
  for (;;) {
    uint32_t header = stream[offset] | stream[offset + 1] << 8 | stream[offset + 2] << 16;
    Block block = {offset, (header >> 1) & 3, header >> 3};
    blocks.push_back(block);
    offset += 3 + (block.type == 1 ? 1 : block.size);
    if (header & 1) break;
  }
  EXPECT_EQ(offset + 4, packed.streamSize);
  return blocks;
}

TEST(DamagedDataTest, AChangedByteAnywhereInTheStreamStopsTheRunBeforeTheApplication) {
  fs::path directory = makeTestDirectory("damaged_data");
  PackedApplication packed = packApplication(directory);
  std::vector<Block> blocks = frameBlocks(packed);
  ASSERT_FALSE(blocks.empty());
  const Block* literal = nullptr;
  for (const Block& block : blocks) {
    if (block.type == 0 && block.size > 2) literal = &block;
  }
  ASSERT_NE(literal, nullptr) << "no raw block to damage";

  struct Damage {
    const char* region;
    size_t offset;  // in the stream; -1 for none: the undamaged executable
  };
  const Damage damages[] = {
      {"none", SIZE_MAX},
      {"start: the first block's header", blocks.front().offset},
      {"middle of a literal block", literal->offset + 3 + literal->size / 2},
      {"end: the last byte of the last block", packed.streamSize - 5},
      {"the checksum", packed.streamSize - 2},
  };
  int index = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.region);
    bool damaged = damage.offset != SIZE_MAX;
    std::string image = packed.executable;
    if (damaged) image[packed.streamStart + damage.offset] ^= 0x5A;
    // A directory of its own for each case: one removed and made again at once under the same
    // name was, now and then, not yet seen anew by Wine's command interpreter, which then
    // found no executable there.
    fs::path run = directory / ("run_" + std::to_string(index++));
    fs::remove_all(run);
    fs::create_directories(run / "temp");
    fs::path exe = run / "damaged.exe";
    writeFileBytes(exe, image);

    fs::path report = run / "report.txt";
    WineRunOptions options;
    options.environment["PROBE_MAIN_REPORT"] = windowsPathOf(report);
    ProcessResult launch = runUnderWineWithTemp(exe, {}, run / "temp", options);
    EXPECT_EQ(launch.exitCode, damaged ? 2 : 0);
    EXPECT_EQ(launch.standardOutput, damaged ? "Error, couldn't decode attached data.\r\n" : "");
    EXPECT_EQ(launch.standardError, "");
    EXPECT_EQ(fs::exists(report), !damaged) << "the application ran";
    EXPECT_TRUE(fs::is_empty(run / "temp")) << "the run left its extraction directory";

    ProcessResult verify = runBraxelPack({"verify", exe.string()});
    fs::path target = run / "extracted";
    ProcessResult extract = runBraxelPack({"extract", exe.string(), target.string()});
    if (!damaged) {
      EXPECT_EQ(verify.exitCode, 0) << verify.standardError;
      EXPECT_EQ(extract.exitCode, 0) << extract.standardError;
      continue;
    }
    std::string prefix = "braxel-pack: '" + exe.string() + "': the compressed stream is damaged: ";
    for (const ProcessResult* result : {&verify, &extract}) {
      EXPECT_EQ(result->exitCode, 1);
      EXPECT_EQ(result->standardOutput, "");
      EXPECT_EQ(result->standardError.rfind(prefix, 0), 0u) << result->standardError;
    }
    EXPECT_FALSE(fs::exists(target)) << "extract wrote files of a damaged executable";
  }
}

}  // namespace
