// Every executable braxel-pack makes carries a SHA-256 digest of its own bytes after the
// attached data (all of them but the checksum, the certificate table's entry and the record
// itself), whichever way it is made. The digest is the one sha256sum gives for those bytes;
// 'verify' and 'extract' refuse an executable with any byte changed outside the attached data,
// even where the PE checksum would not notice, and 'list' still lists it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

const char kTag[] = "BXDIGST1";

// Where the record lies: right after the attached data, whose length starts .braxel.
uint64_t recordOffset(const std::string& image) {
  uint64_t coff = read32(image, 0x3C) + 4;
  uint64_t table = coff + 20 + read16(image, coff + 16);
  for (uint64_t i = 0; i < read16(image, coff + 2); i++) {
    if (image.compare(table + 40 * i, 8, std::string(".braxel\0", 8)) == 0) {
      uint64_t data = read32(image, table + 40 * i + 20);
      return data + 16 + read32(image, data);
    }
  }
  return 0;
}

std::string hexOf(const std::string& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  return hex;
}

TEST(PackerImageDigestTest, TheRecordHoldsTheDigestOfEveryOtherByteAndAnyChangeIsRefused) {
  fs::path work = makeTestDirectory("packer_image_digest_" + std::to_string(getpid()));
  fs::path app = work / "app";
  writeTreeFile(app, "data.txt", "digest me\n");
  fs::copy_file(buildFixtureImage(work, FixtureImage::MainDll), app / "main.dll");
  for (const char* linker : {"template", "toolchain"}) {
    SCOPED_TRACE(linker);
    fs::path packed = work / (std::string(linker) + ".exe");
    ProcessResult pack = runBraxelPack({"pack", app.string(), "--main", "main.dll", "--linker", linker, "-o",
                                        packed.string(), "-q"});
    ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
    const std::string image = readFileBytes(packed);
    const uint64_t record = recordOffset(image);
    ASSERT_NE(record, 0u);
    ASSERT_EQ(image.substr(record, 8), kTag);

    // The digest as sha256sum takes it, over the bytes with the three stretches cut out.
    const uint64_t optional = read32(image, 0x3C) + 24;
    std::string hashed = image;
    hashed.erase(record, 40);
    hashed.erase(optional + 112 + 4 * 8, 8);
    hashed.erase(optional + 64, 4);
    writeFileBytes(work / "hashed.bin", hashed);
    ProcessResult sum = runHostProgram({"sha256sum", (work / "hashed.bin").string()});
    ASSERT_EQ(sum.exitCode, 0);
    EXPECT_EQ(sum.standardOutput.substr(0, 64), hexOf(image.substr(record + 8, 32)));

    ProcessResult verified = runBraxelPack({"verify", packed.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.standardError;
    EXPECT_NE(verified.standardOutput.find("; image digest matches\n"), std::string::npos) << verified.standardOutput;

    const std::string changedBytes = "is an executable whose bytes changed after it was packed: its image digest does "
                                     "not match";
    auto changed = [&image](uint64_t offset, const std::string& bytes) {
      return std::string(image).replace(offset, bytes.size(), bytes);
    };
    std::string swapped = image;  // two words of the DOS stub: the PE checksum stays the same
    std::swap_ranges(swapped.begin() + 0x40, swapped.begin() + 0x42, swapped.begin() + 0x42);
    const struct {
      const char* title;
      std::string bytes;
      std::string message;
    } cases[] = {
        {"eight bytes of code half-way through .text", changed(0x1000 + 0x4000, std::string(8, '\x90')), changedBytes},
        {"two words of the DOS stub swapped", swapped, changedBytes},
        {"the COFF time stamp", changed(read32(image, 0x3C) + 8, "\x01"), changedBytes},
        {"the last byte of the file", changed(image.size() - 1, "\x01"), changedBytes},
        {"a byte of the recorded digest", changed(record + 20, std::string(1, static_cast<char>(image[record + 20] ^ 1))),
         changedBytes},
        {"the record's tag", changed(record, "XXXXXXXX"),
         "is an executable whose image digest record is damaged (the bytes after its attached data)"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.title);
      ASSERT_NE(c.bytes, image);
      fs::path damaged = work / "damaged.exe";
      writeFileBytes(damaged, c.bytes);
      EXPECT_EQ(runBraxelPack({"list", damaged.string()}).exitCode, 0);
      ProcessResult result = runBraxelPack({"verify", damaged.string()});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "braxel-pack: '" + damaged.string() + "': " + c.message + "\n");
      fs::path target = work / "not_extracted";
      ProcessResult extract = runBraxelPack({"extract", damaged.string(), target.string()});
      EXPECT_EQ(extract.exitCode, 1);
      EXPECT_EQ(extract.standardError, result.standardError);
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

}  // namespace
