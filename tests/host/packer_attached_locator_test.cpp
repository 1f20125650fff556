// Finding the attached data (packer/pe/attached_locator.h): in a launcher made from the
// template, raw attached data and files that only look like an executable; and every way the
// section table and the .braxel section of a launcher can be damaged, each with its message.
// The faulty inputs are a real launcher with fields changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "attached/attached_encoder.h"
#include "packer/pe/attached_locator.h"
#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"

namespace fs = std::filesystem;

namespace {

struct Located {
  std::string problem;  // empty when found
  AttachedLocation location;
};

Located locate(const std::string& bytes) {
  Located result;
  PackResult failure =
      locateAttachedData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &result.location);
  if (failure) result.problem = failure->message;
  return result;
}

// A launcher over attachedData and where its .braxel section header lies.
struct Launcher {
  std::string bytes;
  uint64_t coff = 0;           // the COFF file header
  uint64_t sectionHeader = 0;  // .braxel's section header
  uint64_t sectionData = 0;    // .braxel's first byte in the file
};

Launcher launcherOver(const std::string& attachedData) {
  Launcher launcher;
  // A directory of this process's own: CTest runs the tests of this file at the same time.
  fs::path directory = makeTestDirectory("packer_attached_locator_" + std::to_string(getpid()));
  launcher.bytes = readFileBytes(buildLauncher(directory, "app", attachedData));
  launcher.coff = read32(launcher.bytes, 0x3C) + 4;
  const uint64_t table = launcher.coff + 20 + read16(launcher.bytes, launcher.coff + 16);
  for (uint64_t i = 0; i < read16(launcher.bytes, launcher.coff + 2); i++) {
    if (launcher.bytes.substr(table + 40 * i, 8) == std::string(".braxel\0", 8)) {
      launcher.sectionHeader = table + 40 * i;
      launcher.sectionData = read32(launcher.bytes, launcher.sectionHeader + 20);
    }
  }
  EXPECT_NE(launcher.sectionHeader, 0u) << "a .braxel section";
  return launcher;
}

}  // namespace

TEST(PackerAttachedLocatorTest, ExecutablesAndRawData) {
  const std::string data = assembleAttachedData(encodeFileTable({{LastEntry, 3, u"main.dll", {}}}), "xyz");
  const Launcher launcher = launcherOver(data);
  std::string mzData = "MZ" + data;  // raw data that starts with "MZ", without a PE signature behind
  const struct {
    const char* title;
    std::string bytes;
    bool executable;
    uint64_t offset, size;
  } cases[] = {
      {"a launcher", launcher.bytes, true, launcher.sectionData + 16, data.size()},
      {"raw attached data", data, false, 0, data.size()},
      {"an empty file", "", false, 0, 0},
      {"'MZ' and fewer bytes than a DOS header", "MZ" + std::string(61, '\0'), false, 0, 63},
      {"'MZ' without a PE signature", mzData, false, 0, mzData.size()},
      {"a launcher cut within its COFF header", launcher.bytes.substr(0, launcher.coff + 19), false, 0,
       launcher.coff + 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Located found = locate(c.bytes);
    ASSERT_EQ(found.problem, "");
    EXPECT_EQ(found.location.executable, c.executable);
    EXPECT_EQ(found.location.offset, c.offset);
    EXPECT_EQ(found.location.size, c.size);
  }
  EXPECT_EQ(launcher.bytes.substr(launcher.sectionData + 16, data.size()), data);
}

TEST(PackerAttachedLocatorTest, DamagedExecutablesAreRefused) {
  const std::string data = assembleAttachedData(encodeFileTable({{LastEntry, 3, u"main.dll", {}}}), "xyz");
  const Launcher launcher = launcherOver(data);
  const uint64_t header = launcher.sectionHeader;
  auto patched = [&launcher](uint64_t offset, uint32_t value) {
    std::string bytes = launcher.bytes;
    write32(&bytes, offset, value);
    return bytes;
  };
  const struct {
    const char* title;
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"65535 sections", patched(launcher.coff, (read32(launcher.bytes, launcher.coff) & 0xFFFF) | 0xFFFF0000u),
       "is an executable whose section table runs past the end of the file"},
      {"no .braxel section", patched(header + 4, 0x00000032),  // ".bra2"
       "is an executable without attached data (it has no .braxel section)"},
      {"the section's bytes past the end", patched(header + 20, 0xFFFFF000u),
       "is an executable whose .braxel section runs past the end of the file"},
      {"cut off one byte before the data's end", launcher.bytes.substr(0, launcher.sectionData + 16 + data.size() - 1),
       "is an executable whose .braxel section runs past the end of the file"},
      {"a section of 15 bytes", patched(header + 8, 15),
       "is an executable whose .braxel section is too short to hold the attached data's length"},
      {"the 8 bytes after the length not zero", patched(launcher.sectionData + 8, 1),
       "is an executable whose .braxel section does not start with the data's length and 8 zero bytes"},
      // The section holds the data and the 40-byte image digest record after it.
      {"a length one byte beyond the section",
       patched(launcher.sectionData, static_cast<uint32_t>(data.size() + 40 + 1)),
       "is an executable whose .braxel section says it holds " + std::to_string(data.size() + 40 + 1) +
           " bytes of attached data but has room for only " + std::to_string(data.size() + 40)},
      // The loader maps only the virtual size of a section whose file bytes are larger.
      {"a virtual size one byte short of the data",
       patched(header + 8, static_cast<uint32_t>(16 + data.size() - 1)),
       "is an executable whose .braxel section says it holds " + std::to_string(data.size()) +
           " bytes of attached data but has room for only " + std::to_string(data.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(locate(c.bytes).problem, c.problem);
  }
  // A virtual size of 0 leaves the file bytes to count.
  Located unsized = locate(patched(header + 8, 0));
  EXPECT_EQ(unsized.problem, "");
  EXPECT_TRUE(unsized.location.executable);
  EXPECT_EQ(unsized.location.size, data.size());
}
