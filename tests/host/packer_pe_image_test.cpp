// The main-module check reads only what lies inside the file: cut-off and damaged images,
// and export tables whose numbers run past every limit, give a description, never a crash
// or a read outside the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>


#include "packer/pe/pe_image.h"
#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string problemOf(const fs::path& directory, const std::string& bytes) {
  fs::path file = directory / "image.dll";
  writeFileBytes(file, bytes);
  int fd = open(file.c_str(), O_RDONLY);
  PackResult failure = checkMainModuleImage(fd);
  close(fd);
  return failure ? failure->message : "";
}

TEST(PackerPeImageTest, EveryCutOffImageIsRefused) {
  fs::path directory = makeTestDirectory("packer_pe_cut");
  std::string image = readFileBytes(buildFixtureImage(directory, FixtureImage::MainDll));
  ASSERT_EQ(problemOf(directory, image), "");
  // Every length up to the end of the export table, then coarser steps.
  for (size_t length = 0; length < image.size(); length += length < 0x3000 ? 1 : 97) {
    EXPECT_NE(problemOf(directory, image.substr(0, length)), "") << length << " bytes";
  }
}

TEST(PackerPeImageTest, DamagedFieldsAreRefused) {
  fs::path directory = makeTestDirectory("packer_pe_damaged");
  const std::string image = readFileBytes(buildFixtureImage(directory, FixtureImage::MainDll));
  const size_t pe = read32(image, 0x3C);
  const size_t optional = pe + 24;
  const size_t exportEntry = optional + 112;
  const size_t sections = optional + read16(image, pe + 20);
  // The export directory lies at the start of the .edata section in the images mingw-w64 links.
  size_t exportDirectory = 0;
  for (size_t at = sections; at + 40 <= image.size() && image[at] != '\0'; at += 40) {
    if (image.compare(at, 6, ".edata") == 0) exportDirectory = read32(image, at + 20);
  }
  ASSERT_NE(exportDirectory, 0u);
  ASSERT_EQ(read32(image, exportDirectory + 16), 1u);  // ordinal base
  ASSERT_EQ(read32(image, exportDirectory + 20), 1u);  // one function

  struct Patch {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* problem;  // a phrase of the description
  };
  const Patch patches[] = {
      {"PE header beyond the file", 0x3C, 0xFFFFFFF0u, "no PE signature"},
      {"optional header size beyond the file", pe + 20, (read32(image, pe + 20) & 0xFFFF0000u) | 0xFFF0u,
       "cut off or damaged"},
      {"export table beyond every section", exportEntry, 0x7FFFFFF0u, "damaged export directory"},
      {"function table beyond every section", exportDirectory + 28, 0xFFFFFFFCu, "damaged export directory"},
      {"ordinal base 2", exportDirectory + 16, 2, "no export at ordinal 1"},
      {"ordinal base near 2^32", exportDirectory + 16, 0xFFFFFFFFu, "no export at ordinal 1"},
      {"ordinal base 0 with one function", exportDirectory + 16, 0, "no export at ordinal 1"},
      {"no functions", exportDirectory + 20, 0, "exports nothing"},
      {"2^32-1 functions", exportDirectory + 20, 0xFFFFFFFFu, ""},
  };
  for (const Patch& patch : patches) {
    SCOPED_TRACE(patch.what);
    std::string damaged = image;
    write32(&damaged, patch.offset, patch.value);
    std::string problem = problemOf(directory, damaged);
    if (*patch.problem == '\0') {
      EXPECT_EQ(problem, "");  // ordinal 1 is still the first entry of the table
    } else {
      EXPECT_NE(problem.find(patch.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
