// The layout of the executables braxel-pack links: every section starts at a page boundary in
// the file, so that a loader can map the attached data from the file instead of copying it
// into private memory when the process starts (Wine 8 copies any section whose file offset is
// not a multiple of the page size).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

uint32_t littleEndianAt(const std::string& bytes, size_t offset, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; i--) value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  return value;
}

}  // namespace

TEST(PackerImageLayoutTest, EverySectionOfTheLauncherStartsAtAPageInTheFile) {
  fs::path directory = makeTestDirectory("packer_image_layout");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll",
                fs::copy_options::overwrite_existing);
  // Odd sizes, so that nothing lands on a page boundary by chance.
  writeTreeFile(app, "data/odd.bin", std::string(70001, 'x'));
  fs::path launcher = directory / "app.exe";
  ProcessResult result = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", launcher.string()});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;

  std::string image = readFileBytes(launcher);
  uint32_t pe = littleEndianAt(image, 0x3C, 4);
  ASSERT_EQ(image.substr(pe, 4), std::string("PE\0\0", 4));
  uint32_t sections = littleEndianAt(image, pe + 6, 2);
  uint32_t optionalHeaderSize = littleEndianAt(image, pe + 20, 2);
  uint32_t optionalHeader = pe + 24;
  EXPECT_EQ(littleEndianAt(image, optionalHeader + 32, 4), 0x1000u) << "section alignment";
  EXPECT_EQ(littleEndianAt(image, optionalHeader + 36, 4), 0x1000u) << "file alignment";
  bool sawAttachedData = false;
  for (uint32_t i = 0; i < sections; i++) {
    size_t header = optionalHeader + optionalHeaderSize + 40 * i;
    std::string name = image.substr(header, 8).c_str();
    uint32_t rawSize = littleEndianAt(image, header + 16, 4);
    uint32_t rawOffset = littleEndianAt(image, header + 20, 4);
    SCOPED_TRACE(name);
    if (rawSize > 0) EXPECT_EQ(rawOffset % 0x1000, 0u);
    sawAttachedData = sawAttachedData || name == ".braxel";
  }
  EXPECT_TRUE(sawAttachedData);
}
