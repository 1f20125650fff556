// An application tree packed by braxel-pack and extracted by a real launcher under Wine comes
// back byte for byte: nested directories, empty files, sizes around the write chunk, a file
// larger than the decoder's 128 MiB window, hundreds of small files, names beyond ASCII.
// The main module copies the extraction directory out while the child runs (the parent
// removes it afterwards), and the copy is compared with the source.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

namespace {

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// A file over the 128 MiB window: a random megabyte over and over, each 4 KiB stamped with its
// offset, so that no two 4 KiB pieces are equal and a piece from the wrong place shows.
void writeLargeFile(const fs::path& path, uint64_t size) {
  std::string block = randomBytes(1 << 20, 99);
  std::ofstream out(path, std::ios::binary);
  for (uint64_t offset = 0; offset < size; offset += block.size()) {
    for (size_t at = 0; at < block.size(); at += 4096) {
      uint64_t stamp = offset + at;
      std::memcpy(block.data() + at, &stamp, sizeof stamp);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - offset)));
  }
}

bool sameContents(const fs::path& a, const fs::path& b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || x.compare(0, left.gcount(), y, 0, right.gcount()) != 0) return false;
  }
  return true;
}

// Every regular file below root, by its path relative to root.
std::map<std::string, fs::path> filesBelow(const fs::path& root) {
  std::map<std::string, fs::path> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = item.path();
  }
  return files;
}

TEST(ExtractionRoundTripTest, AnApplicationTreeComesBackByteForByte) {
  fs::path work = makeTestDirectory("extraction_roundtrip");
  fs::path app = work / "app";
  fs::create_directories(app);
  fs::copy_file(windowsBuildDirectory() / "fixtures" / "probe_main.dll", app / "probe_main.dll");
  writeTreeFile(app, "empty.txt", "");
  writeTreeFile(app, "config/empty.ini", "");
  for (size_t size : {32767, 32768, 32769, 100000}) {
    writeTreeFile(app, "sizes/" + std::to_string(size) + ".bin", randomBytes(size, static_cast<uint32_t>(size)));
  }
  fs::create_directories(app / "large");
  writeLargeFile(app / "large" / "over_window.bin", (128u << 20) + 12345);
  for (int i = 0; i < 300; i++) {
    writeTreeFile(app, "lib/pkg" + std::to_string(i % 12) + "/module" + std::to_string(i) + ".py",
                  "# module " + std::to_string(i) + "\n" + std::string(static_cast<size_t>(i * 7), 'x'));
  }
  writeTreeFile(app, "a/b/c/d/e/f/g/h/deep.txt", "deep");
  writeTreeFile(app, "données/naïve café.txt", "accents");
  writeTreeFile(app, "日本語/ファイル.txt", "kana and kanji");
  writeTreeFile(app, "emoji/\xF0\x9F\x98\x80 smile.bin", randomBytes(999, 5));  // a surrogate pair

  fs::path launcher = work / "app.exe";
  ProcessResult pack = runBraxelPack({"pack", app.string(), "--main", "probe_main.dll", "-o", launcher.string(),
                                      "--level", "3"});
  ASSERT_EQ(pack.exitCode, 0) << pack.standardError;

  fs::path copy = work / "copy";
  WineRunOptions options;
  options.environment["PROBE_MAIN_COPY_TO"] = windowsPathOf(copy);
  options.timeoutSeconds = 600;
  ProcessResult run = runUnderWine(launcher, {}, options);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, "");

  std::map<std::string, fs::path> source = filesBelow(app);
  std::map<std::string, fs::path> extracted = filesBelow(copy);
  ASSERT_EQ(source.size(), 300u + 12u);
  EXPECT_EQ(extracted.size(), source.size());
  for (const auto& [name, path] : source) {
    auto found = extracted.find(name);
    if (found == extracted.end()) {
      ADD_FAILURE() << name << " was not extracted";
      continue;
    }
    EXPECT_TRUE(sameContents(path, found->second)) << name << " differs";
  }
  fs::remove_all(work);
}

}  // namespace
