// What braxel-pack writes decodes, through the reader the launcher shares and zstd's decoder
// with its default window limit (the launcher's), to exactly the files it was given.
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include "attached/attached_format.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

struct ExpectedFile {
  std::u16string name;
  fs::path source;                     // compared with the source file...
  std::optional<std::string> content;  // ...or with these bytes, when the source is out of reach
};

// Decodes one zstd frame piece by piece with the library's default parameters.
class FrameReader {
 public:
  FrameReader(const uint8_t* frame, uint64_t size)
      : context_(ZSTD_createDCtx(), ZSTD_freeDCtx), input_{frame, size, 0}, staging_(ZSTD_DStreamOutSize()) {}

  // Delivers exactly n decoded bytes; false when the frame ends early or is damaged.
  bool read(char* destination, size_t n) {
    while (n > 0) {
      if (position_ < filled_) {
        size_t k = std::min(n, filled_ - position_);
        std::memcpy(destination, staging_.data() + position_, k);
        destination += k, position_ += k, n -= k;
        continue;
      }
      if (frameEnded_) return false;
      ZSTD_outBuffer output = {staging_.data(), staging_.size(), 0};
      size_t result = ZSTD_decompressStream(context_.get(), &output, &input_);
      if (ZSTD_isError(result)) {
        error_ = ZSTD_getErrorName(result);
        return false;
      }
      frameEnded_ = result == 0;
      if (output.pos == 0 && input_.pos == input_.size && !frameEnded_) return false;
      filled_ = output.pos, position_ = 0;
    }
    return true;
  }

  // True when every decoded byte has been read, the frame is complete and it ends exactly at
  // the end of the compressed stream.
  bool atEnd() {
    char extra;
    if (read(&extra, 1)) return false;
    return frameEnded_ && input_.pos == input_.size;
  }
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context_;
  ZSTD_inBuffer input_;
  std::vector<char> staging_;
  size_t filled_ = 0, position_ = 0;
  bool frameEnded_ = false;
  std::string error_;
};

std::u16string nameOf(const FileTableEntry& entry) {
  std::u16string name;
  for (uint32_t i = 0; i < entry.nameLength; i++) name.push_back(static_cast<char16_t>(nameUnitAt(entry, i)));
  return name;
}

// Checks the whole layout of the attached data and that it holds exactly the expected files,
// in the expected order, each slice byte for byte equal to its source.
void expectAttachedDataHolds(const fs::path& attached, const std::vector<ExpectedFile>& expected) {
  std::string data = readFileBytes(attached);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  FileTableCursor cursor = {};
  ASSERT_EQ(checkAttachedDataHeader(bytes, data.size(), &cursor), FormatFault::None);

  // The stream is followed by zero padding to a multiple of 8 and the self-offset trailer.
  uint64_t streamEnd = cursor.tableEnd + cursor.compressedStreamSize;
  ASSERT_EQ(data.size() % 8, 0u);
  ASSERT_GE(data.size(), streamEnd + 8);
  EXPECT_LT(data.size() - 8 - streamEnd, 8u);
  EXPECT_EQ(readLittleEndian64(bytes + data.size() - 8), data.size() - 8);
  for (uint64_t i = streamEnd; i < data.size() - 8; i++) EXPECT_EQ(data[i], '\0');

  std::vector<FileTableEntry> entries;
  for (;;) {
    FileTableEntry entry;
    ASSERT_EQ(readFileTableRecord(bytes, &cursor, &entry), FormatFault::None);
    entries.push_back(entry);
    if (entry.flags & LastEntry) break;
  }
  ASSERT_EQ(checkFileTableConsumed(cursor), FormatFault::None);
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < entries.size(); i++) {
    EXPECT_EQ(entries[i].flags, i + 1 == entries.size() ? static_cast<uint32_t>(LastEntry) : 0u) << i;
    EXPECT_TRUE(nameOf(entries[i]) == expected[i].name) << "entry " << i;
  }

  FrameReader frame(bytes + cursor.tableEnd, cursor.compressedStreamSize);
  std::vector<char> decoded(1 << 20), source(1 << 20);
  for (size_t i = 0; i < entries.size(); i++) {
    const ExpectedFile& file = expected[i];
    std::ifstream in;
    if (!file.content) {
      in.open(file.source, std::ios::binary);
      ASSERT_EQ(entries[i].size, fs::file_size(file.source)) << file.source;
    } else {
      ASSERT_EQ(entries[i].size, file.content->size());
    }
    uint64_t done = 0;
    while (done < entries[i].size) {
      size_t chunk = static_cast<size_t>(std::min<uint64_t>(decoded.size(), entries[i].size - done));
      ASSERT_TRUE(frame.read(decoded.data(), chunk)) << "entry " << i << " at " << done << " " << frame.error();
      if (file.content) {
        std::memcpy(source.data(), file.content->data() + done, chunk);
      } else {
        in.read(source.data(), static_cast<std::streamsize>(chunk));
      }
      ASSERT_EQ(std::memcmp(decoded.data(), source.data(), chunk), 0)
          << "entry " << i << " (" << file.source << ") differs within bytes " << done << " to " << done + chunk;
      done += chunk;
    }
  }
  EXPECT_TRUE(frame.atEnd()) << "the frame holds more than the files, or does not end with the stream";
}

// Bytes that do not repeat within a file, from a small generator (the same on every run).
std::string noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// A file larger than the 128 MiB window, written quickly: 4 KiB blocks of the same noise,
// each starting with its own index, so that a misplaced block shows.
void writeBigFile(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block = noise(4096, 7);
  for (uint64_t offset = 0, index = 0; offset < size; offset += block.size(), index++) {
    std::memcpy(block.data(), &index, sizeof index);
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - offset)));
  }
}

// The table order: the main module, then the rest by their UTF-16 names, unit by unit.
std::vector<ExpectedFile> tableOrder(std::vector<ExpectedFile> files) {
  std::sort(files.begin() + 1, files.end(),
            [](const ExpectedFile& a, const ExpectedFile& b) { return a.name < b.name; });
  return files;
}

TEST(PackerRoundTripTest, RealisticTreeDecodesToItsSourceFiles) {
  fs::path directory = makeTestDirectory("packer_roundtrip_realistic");
  fs::path app = directory / "app";
  std::vector<ExpectedFile> files;
  auto add = [&](const std::string& relative, std::string_view bytes) {
    writeTreeFile(app, relative, bytes);
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '\\');
    files.push_back({utf16(name), app / relative, std::nullopt});
  };
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), (fs::create_directories(app), app / "main.dll"));
  files.push_back({u"main.dll", app / "main.dll", std::nullopt});
  add("empty.txt", "");
  add("nested/deeper/empty.bin", "");
  add("a/b/c/d/e/f/g/h/deep.txt", "deep\n");
  add("sizes/OLD~1.BIN", "a short-name form is fine where no sibling gets an alias\n");
  for (size_t size : {32767u, 32768u, 32769u, 100000u}) {
    add("sizes/" + std::to_string(size) + ".bin", noise(size, static_cast<uint32_t>(size)));
  }
  for (int i = 0; i < 300; i++) {
    std::string text;
    for (int line = 0; line < i % 7; line++) text += "file " + std::to_string(i) + "\n";
    add("many/dir" + std::to_string(i % 12) + "/file" + std::to_string(i) + ".py", text);
  }
  add("donn\xC3\xA9" "es/r\xC3\xA9sum\xC3\xA9.txt", "accents\n");
  add("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt", "kanji\n");
  add("\xF0\x9F\x8E\xB5 song.wav", noise(5000, 3));  // outside the Basic Multilingual Plane
  add("Zeta.txt", "upper case sorts before lower case\n");
  add("alpha.txt", "alpha\n");
  const uint64_t bigSize = (uint64_t{128} << 20) + 1000003;
  writeBigFile(app / "big" / "window_plus.bin", bigSize);
  files.push_back({u"big\\window_plus.bin", app / "big" / "window_plus.bin", std::nullopt});
  fs::create_directories(app / "empty_dir");

  fs::path output = directory / "app.bin";
  ProcessResult result = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o", output.string(),
                                        "--level", "3"});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  // Without a terminal: the one-line summary and nothing else (no progress line).
  EXPECT_EQ(result.standardOutput.rfind("braxel-pack: wrote " + output.string() + ": " +
                                              std::to_string(files.size()) + " files, ", 0), 0u)
      << result.standardOutput;
  EXPECT_EQ(std::count(result.standardOutput.begin(), result.standardOutput.end(), '\n'), 1) << result.standardOutput;
  EXPECT_EQ(result.standardError, "braxel-pack: note: '" + (app / "empty_dir").string() +
                                       "' is empty and is left out (only files are packed)\n");
  expectAttachedDataHolds(output, tableOrder(files));
  EXPECT_FALSE(hasEntryStartingWith(directory, ".app.bin"));
}

// An npm install with the links it makes in node_modules/.bin: packed with --links follow
// (the links give what they point to, under their own names) or with the links left out by
// --exclude; patterns take either separator, any letter case and "**" for any depth.
TEST(PackerRoundTripTest, NodeModulesWithBinLinksPacksFollowedOrExcluded) {
  fs::path directory = makeTestDirectory("packer_roundtrip_node_modules");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "node_modules/pkg/bin/cli.js", "#!/usr/bin/env node\nconsole.log('cli');\n");
  writeTreeFile(app, "node_modules/pkg/package.json", "{\"bin\": \"bin/cli.js\"}\n");
  writeTreeFile(app, "node_modules/pkg/docs/notes.LOG", "left out\n");
  writeTreeFile(app, "logs/run.log", "left out\n");
  fs::create_directories(app / "node_modules" / ".bin");
  fs::create_symlink("../pkg/bin/cli.js", app / "node_modules" / ".bin" / "cli");
  fs::create_directory_symlink("../pkg", app / "node_modules" / ".bin" / "pkg");
  const fs::path pkg = app / "node_modules" / "pkg";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<ExpectedFile> files;  // behind main.dll
  } cases[] = {
      {"links followed",
       {"--links", "follow", "--exclude", "**/*.log"},
       {{u"node_modules\\.bin\\cli", pkg / "bin" / "cli.js", std::nullopt},
        {u"node_modules\\.bin\\pkg\\bin\\cli.js", pkg / "bin" / "cli.js", std::nullopt},
        {u"node_modules\\.bin\\pkg\\package.json", pkg / "package.json", std::nullopt},
        {u"node_modules\\pkg\\bin\\cli.js", pkg / "bin" / "cli.js", std::nullopt},
        {u"node_modules\\pkg\\package.json", pkg / "package.json", std::nullopt}}},
      {"links excluded",
       {"--exclude", "NODE_MODULES\\.bin", "--exclude", "logs/", "--exclude", "node_modules/**/docs"},
       {{u"node_modules\\pkg\\bin\\cli.js", pkg / "bin" / "cli.js", std::nullopt},
        {u"node_modules\\pkg\\package.json", pkg / "package.json", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path output = directory / "app.bin", depfile = directory / "app.d";
    std::vector<std::string> arguments = {"write", app.string(), "--main", "main.dll", "-o", output.string(),
                                          "--depfile", depfile.string(), "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProcessResult result = runBraxelPack(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    std::vector<ExpectedFile> files = {{u"main.dll", app / "main.dll", std::nullopt}};
    files.insert(files.end(), c.files.begin(), c.files.end());
    expectAttachedDataHolds(output, tableOrder(files));
    // The dependency file names what was packed: the files links point to, and the links.
    std::string dependencies = readFileBytes(depfile);
    EXPECT_NE(dependencies.find((pkg / "package.json").string() + " "), std::string::npos) << dependencies;
    EXPECT_EQ(dependencies.find("run.log"), std::string::npos) << dependencies;
    bool followed = c.options[0] == "--links";
    EXPECT_EQ(dependencies.find((app / "node_modules" / ".bin" / "cli").string() + " ") != std::string::npos, followed)
        << dependencies;
  }
}

TEST(PackerRoundTripTest, DefaultsDeclareTheWindowAndAChecksumOnly) {
  fs::path directory = makeTestDirectory("packer_roundtrip_defaults");
  fs::path app = directory / "app";
  fs::create_directories(app / "bin");
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "bin" / "core.dll");
  writeTreeFile(app, "data/values.txt", noise(70000, 11));
  std::vector<ExpectedFile> files = {{u"bin\\core.dll", app / "bin" / "core.dll", std::nullopt},
                                     {u"data\\values.txt", app / "data" / "values.txt", std::nullopt}};
  struct WindowCase {
    std::vector<std::string> options;
    uint8_t windowDescriptor;  // exponent (log - 10) in the high five bits, no mantissa
  };
  // The two files hold less than 2^17 bytes: the smallest window that holds them, unless a
  // smaller one is asked for (packer_frame_parameters_test has the sizes around the edges).
  ASSERT_LT(fs::file_size(app / "bin" / "core.dll") + 70000, 1u << 17);
  const WindowCase cases[] = {{{}, (17 - 10) << 3}, {{"--window-log", "12"}, (12 - 10) << 3}};
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "defaults" : "window log 12");
    fs::path output = directory / "app.bin";
    std::vector<std::string> arguments = {"write", app.string(), "--main", "bin\\core.dll", "-o", output.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProcessResult result = runBraxelPack(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    expectAttachedDataHolds(output, files);
    std::string data = readFileBytes(output);
    FileTableCursor cursor = {};
    ASSERT_EQ(checkAttachedDataHeader(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &cursor),
              FormatFault::None);
    // Magic, then a frame header descriptor with the content checksum flag and without
    // content size, single segment or dictionary ID, then the window descriptor.
    std::string frameStart = data.substr(cursor.tableEnd, 6);
    EXPECT_EQ(frameStart.substr(0, 5), std::string("\x28\xB5\x2F\xFD\x04", 5));
    EXPECT_EQ(static_cast<uint8_t>(frameStart[5]), c.windowDescriptor);
  }
}

TEST(PackerRoundTripTest, NameOfTheLongestLengthIsPackedFromBeyondThePathLimit) {
  // 4,095 units below the application directory: longer than the host's path limit once the
  // directory is prepended, so braxel-pack must walk the tree a component at a time.
  fs::path directory = fs::path(BRAXEL_TEST_WORK_DIR) / "packer_roundtrip_longest";
  removeDeepTree(directory);
  directory = makeTestDirectory("packer_roundtrip_longest");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  std::string content = noise(40000, 5);
  std::string relative = createDeepFile(app, kMaxNameUnits, content);
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  ASSERT_EQ(name.size(), kMaxNameUnits);

  fs::path output = directory / "app.bin";
  ProcessResult result = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o", output.string(),
                                        "--level", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  expectAttachedDataHolds(output, {{u"main.dll", app / "main.dll", std::nullopt}, {utf16(name), {}, content}});
  removeDeepTree(directory);
}

}  // namespace
