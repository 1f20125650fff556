// Executables made from the launcher template: the image braxel-pack writes is one the loader
// and other tools accept (headers that agree with the sections, the checksum Windows
// computes, the attached data read-only and page-aligned) at every size of attached data, it
// runs, and a template braxel-pack cannot complete is refused before anything is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "packer/pack/attached_writer.h"
#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/windows_checksum.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kInitializedData = 0x40, kExecute = 0x20000000, kRead = 0x40000000, kWrite = 0x80000000;

struct Section {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
};

uint64_t optionalHeaderOf(const std::string& image) { return read32(image, 0x3C) + 24; }

std::vector<Section> sectionsOf(const std::string& image) {
  uint64_t pe = read32(image, 0x3C);
  uint64_t table = pe + 24 + read16(image, pe + 20);
  std::vector<Section> sections;
  for (uint32_t i = 0; i < read16(image, pe + 6); i++) {
    uint64_t header = table + 40 * uint64_t{i};
    sections.push_back({image.substr(header, 8).c_str(), read32(image, header + 8), read32(image, header + 12),
                        read32(image, header + 16), read32(image, header + 20), read32(image, header + 36)});
  }
  return sections;
}

// The length that the .braxel section of image gives its attached data.
uint64_t attachedSizeOf(const std::string& image) {
  for (const Section& section : sectionsOf(image)) {
    if (section.name == ".braxel") return read64(image, section.rawOffset);
  }
  ADD_FAILURE() << "no .braxel section";
  return 0;
}

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Everything a loader relies on in a written image, and the place of the attached data.
void expectValidImage(const fs::path& executable, uint64_t attachedSize) {
  SCOPED_TRACE(executable.string());
  std::string image = readFileBytes(executable);
  ASSERT_EQ(image.compare(0, 2, "MZ"), 0);
  uint64_t optional = optionalHeaderOf(image);
  ASSERT_EQ(image.compare(optional - 24, 4, std::string("PE\0\0", 4)), 0);
  EXPECT_EQ(read32(image, optional + 32), kPage) << "section alignment";
  EXPECT_EQ(read32(image, optional + 36), kPage) << "file alignment";
  EXPECT_EQ(read32(image, optional + 64), windowsChecksum(image, optional + 64)) << "checksum";
  EXPECT_EQ(read32(image, optional - 24 + 8), 0u) << "no time stamp";

  std::vector<Section> sections = sectionsOf(image);
  uint64_t fileEnd = read32(image, optional + 60), addressEnd = 0;
  uint64_t initialized = 0;
  size_t attached = sections.size();
  for (size_t i = 0; i < sections.size(); i++) {
    const Section& section = sections[i];
    SCOPED_TRACE(section.name);
    if (section.rawSize != 0) {
      EXPECT_EQ(section.rawOffset, fileEnd) << "sections follow each other in the file";
      EXPECT_EQ(section.rawSize % kPage, 0u);
      fileEnd = uint64_t{section.rawOffset} + section.rawSize;
    }
    if (addressEnd != 0) EXPECT_EQ(section.virtualAddress, addressEnd) << "and in memory";
    addressEnd = section.virtualAddress + alignUp(std::max(section.virtualSize, section.rawSize), kPage);
    if (section.characteristics & kInitializedData) initialized += section.rawSize;
    if (section.name == ".braxel") attached = i;
    if (i > attached) EXPECT_TRUE(section.name == ".rsrc" || section.name == ".reloc") << "only these follow .braxel";
  }
  EXPECT_EQ(fileEnd, image.size()) << "nothing after the last section";
  EXPECT_EQ(read32(image, optional + 56), addressEnd) << "SizeOfImage";
  EXPECT_LE(read32(image, optional + 8), initialized) << "SizeOfInitializedData";
  ASSERT_LT(attached, sections.size()) << "a .braxel section";
  const Section& data = sections[attached];
  EXPECT_EQ(data.characteristics & (kRead | kWrite | kExecute | kInitializedData), kRead | kInitializedData)
      << "the attached data is initialized, read-only, not executable";
  EXPECT_EQ(data.rawOffset % kPage, 0u) << "page-aligned in the file, so the loader can map it";
  // The length, 8 zero bytes, the data, then the image digest record (a tag and 32 bytes).
  EXPECT_EQ(data.virtualSize, 16 + attachedSize + 40);
  EXPECT_EQ(read64(image, data.rawOffset), attachedSize);
  EXPECT_EQ(read64(image, data.rawOffset + 8), 0u);
  EXPECT_EQ(image.substr(data.rawOffset + 16 + attachedSize, 8), "BXDIGST1");
  // The resource and relocation directories name the sections braxel-pack wrote.
  for (auto [directory, name] : {std::pair<int, const char*>{2, ".rsrc"}, {5, ".reloc"}}) {
    for (const Section& section : sections) {
      if (section.name == name) EXPECT_EQ(read32(image, optional + 112 + 8 * directory), section.virtualAddress) << name;
    }
  }
  ProcessResult objdump = runHostProgram({"x86_64-w64-mingw32-objdump", "-p", executable.string()});
  EXPECT_EQ(objdump.exitCode, 0) << objdump.standardError;
  EXPECT_EQ(objdump.standardError, "");
  EXPECT_NE(objdump.standardOutput.find("Resource Directory [.rsrc]"), std::string::npos) << objdump.standardOutput;
}

std::string randomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Attached data of exactly size bytes for the fixture DLL and one file of random bytes, which
// zstd stores as they are, so the data grows nearly byte for byte with the file (to 8-byte
// steps). Nearly: the DLL shares the frame's first block, and how zstd codes that block can
// change with the filler's length, so a correction may overshoot; a step of one byte then
// leaves the cycle.
std::string attachedDataOfSize(const std::string& mainDll, uint64_t size) {
  uint64_t filler = 1000;
  std::set<uint64_t> tried;
  for (int attempt = 0; attempt < 64; attempt++) {
    std::vector<TableRecord> records = {{0, mainDll.size(), u"main.dll", {}}, {LastEntry, filler, u"filler.bin", {}}};
    std::string data = makeAttachedData(records, mainDll + randomBytes(filler, 7));
    if (data.size() == size) return data;
    tried.insert(filler);
    filler += size - data.size();
    while (tried.count(filler) != 0) filler--;
  }
  ADD_FAILURE() << "cannot make attached data of " << size << " bytes";
  return {};
}

}  // namespace

// At the sizes where the section crosses a page (the 16-byte length header included), and
// for a tiny one: a valid image that runs the application.
TEST(PackerTemplateTest, ImageIsValidAndRunsAtEverySize) {
  fs::path directory = makeTestDirectory("packer_template_sizes");
  std::string mainDll = readFileBytes(buildFixtureImage(directory, FixtureImage::MainDll));
  uint64_t smallest = makeAttachedData({{LastEntry, mainDll.size(), u"main.dll", {}}}, mainDll).size();
  uint64_t boundary = alignUp(smallest + 16 + 2000, kPage) - 16;  // the data ends the page exactly
  const struct {
    const char* title;
    uint64_t size;  // 0: the fixture DLL alone
  } cases[] = {
      {"only the main module", 0},
      {"one 8-byte step under a page", boundary - 8},
      {"filling the page", boundary},
      {"one 8-byte step over a page", boundary + 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string data = c.size == 0 ? makeAttachedData({{LastEntry, mainDll.size(), u"main.dll", {}}}, mainDll)
                                   : attachedDataOfSize(mainDll, c.size);
    fs::path executable = buildLauncher(directory, "sized", data);
    expectValidImage(executable, data.size());
    // The fixture's entry point returns its argument count (the program's name included) plus 2.
    ProcessResult run = runUnderWine(executable, {"x"});
    EXPECT_EQ(run.exitCode, 4) << run.standardOutput << run.standardError;
  }
}

// Over 128 MiB of attached data, beyond the window the launcher decodes in one piece.
TEST(PackerTemplateTest, LargeApplicationRuns) {
  fs::path directory = makeTestDirectory("packer_template_large");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "data/large.bin", randomBytes((129u << 20) + 12345, 11));
  fs::path executable = directory / "large.exe";
  ProcessResult pack = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", executable.string(),
                                      "--level", "1", "-q"});
  ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
  fs::remove_all(app);
  uint64_t attachedSize = attachedSizeOf(readFileBytes(executable));
  EXPECT_GT(attachedSize, uint64_t{128} << 20);
  expectValidImage(executable, attachedSize);
  WineRunOptions options;
  options.timeoutSeconds = 300;
  ProcessResult run = runUnderWine(executable, {}, options);
  EXPECT_EQ(run.exitCode, 3) << run.standardOutput << run.standardError;
}

// Both ways of making an executable give one that runs; the template's is the same bytes
// wherever it is written.
TEST(PackerTemplateTest, TemplateAndToolchainExecutablesRun) {
  fs::path directory = makeTestDirectory("packer_template_linkers");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "data/readme.txt", "linkers\n");
  for (const char* linker : {"template", "toolchain"}) {
    SCOPED_TRACE(linker);
    fs::path executable = directory / (std::string(linker) + ".exe");
    ProcessResult pack = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", executable.string(),
                                        "--linker", linker, "-q"});
    ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
    EXPECT_NE(fs::status(executable).permissions() & fs::perms::owner_exec, fs::perms::none)
        << "a program, as a linker makes it";
    ProcessResult run = runUnderWine(executable, {"a", "b"});
    EXPECT_EQ(run.exitCode, 5) << run.standardOutput << run.standardError;
  }
  expectValidImage(directory / "template.exe", attachedSizeOf(readFileBytes(directory / "template.exe")));
}

// -v names the template; --version names the tool's version and the zstd release it compresses
// with, the pinned one scripts/setup fetches whatever zstd the host has.
TEST(PackerTemplateTest, VerboseNamesTheTemplate) {
  fs::path directory = makeTestDirectory("packer_template_verbose");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  ProcessResult pack = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o",
                                      (directory / "app.exe").string(), "-v"});
  ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
  EXPECT_NE(pack.standardError.find("braxel-pack: made from the template " +
                                    (windowsBuildDirectory() / "launcher-gui.exe").string() + "\n"),
            std::string::npos)
      << pack.standardError;
  ProcessResult version = runBraxelPack({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.standardOutput.rfind("braxel-pack ", 0), 0u) << version.standardOutput;
  const std::string zstd = " (zstd 1.5.7)\n";
  EXPECT_TRUE(version.standardOutput.size() > zstd.size() &&
              version.standardOutput.compare(version.standardOutput.size() - zstd.size(), zstd.size(), zstd) == 0)
      << version.standardOutput;
}

// A template that braxel-pack cannot complete safely is refused with what is wrong with it,
// and nothing is written.
TEST(PackerTemplateTest, UnusableTemplatesAreRefusedBeforeWriting) {
  fs::path directory = makeTestDirectory("packer_template_refusals");
  std::string good = readFileBytes(windowsBuildDirectory() / "launcher-gui.exe");
  uint64_t optional = optionalHeaderOf(good);
  uint64_t table = optional + read16(good, optional - 24 + 20);
  std::vector<Section> sections = sectionsOf(good);
  auto sectionIndex = [&sections](const std::string& name) -> size_t {
    for (size_t i = 0; i < sections.size(); i++) {
      if (sections[i].name == name) return i;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
  };
  auto sectionHeader = [&](const std::string& name) { return table + 40 * sectionIndex(name); };
  const struct {
    const char* title;
    uint64_t offset;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"no .braxel section", sectionHeader(".braxel"), ".braxe2", "has no .braxel section"},
      {"a section after .braxel that braxel-pack cannot move", sectionHeader(".reloc"), ".other\0",
       "has a section '.other' after .braxel (only the resources and the base relocations may follow it)"},
      {"512-byte file alignment", optional + 36, std::string("\0\2\0\0", 4), "does not have 4 KiB file and section alignment"},
      // The placeholder's length field says there is data already.
      {"not a placeholder", sections[sectionIndex(".braxel")].rawOffset, "\1", "does not hold an empty placeholder in .braxel"},
  };
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::path launcherDir = directory / "launcher";
    fs::remove_all(launcherDir);
    fs::create_directories(launcherDir);
    fs::copy(windowsBuildDirectory() / "resources", launcherDir / "resources");
    std::string damaged = good;
    damaged.replace(c.offset, c.bytes.size(), c.bytes);
    writeFileBytes(launcherDir / "launcher-gui.exe", damaged);
    fs::path output = directory / "out" / "app.exe";
    fs::create_directories(output.parent_path());
    ProcessResult result = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", output.string(),
                                          "--launcher-dir", launcherDir.string()});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_EQ(result.standardError, "braxel-pack: the launcher template '" + (launcherDir / "launcher-gui.exe").string() +
                                        "' " + c.expected + "; build or install the Windows tree again\n");
    EXPECT_TRUE(fs::is_empty(output.parent_path()));
  }
}
