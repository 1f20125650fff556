// The resources of real launchers, read back from the executables' resource directories:
// every launcher carries the project's icon and manifest; --icon and the version options
// replace the icon and add version information, byte-identically from run to run; bad
// icons and version texts are refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>

#include "attached/byte_order.h"
#include "packer/executable/resources.h"
#include "packer/utf.h"
#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// These are the numeric resource types of Windows. An icon is split over two of them: a group
// lists the sizes, and each image is a separate resource of the icon type that the group refers to
// by id.
constexpr uint32_t kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16, kTypeManifest = 24;

// The resources of a PE image: (type, id) -> the data of its first language. Only numeric
// types and ids, which are all a launcher has; a named entry fails the test.
using ResourceMap = std::map<std::pair<uint32_t, uint32_t>, std::string>;

// Walks the raw bytes of the executable from the PE header to the resource directory and down its
// three levels. The file is parsed here by hand, independently of the packer's own writer, so an
// error in that writer cannot cancel itself out in the check.
ResourceMap readResources(const fs::path& executable) {
  std::string image = readFileBytes(executable);
  uint32_t pe = read32(image, 0x3C);
  // The explicit length is needed because the signature holds two null bytes, at which a plain
  // string literal would end.
  EXPECT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0) << executable;
  uint32_t sections = read16(image, pe + 6), optionalSize = read16(image, pe + 20);
  uint64_t optional = pe + 24;
  EXPECT_EQ(read16(image, optional), 0x20Bu) << "a PE32+ image";
  // In a PE32+ optional header the data directories start at byte 112 and take 8 bytes each, so
  // the third one is at 128. The check of the 0x20B magic above guards this offset, which differs
  // in 32-bit images.
  uint32_t resourceRva = read32(image, optional + 112 + 2 * 8);  // data directory 2: resources
  // Turns an address in the loaded image into a position in the file. For a section at address
  // 0x5000 with 0x400 bytes of file data at 0x2000, address 0x5010 gives 0x2010. The range uses
  // the size of the data in the file, so an address behind it counts as outside.
  auto fileOffset = [&](uint32_t rva) -> uint64_t {
    for (uint32_t i = 0; i < sections; i++) {
      uint64_t header = optional + optionalSize + 40 * uint64_t{i};
      uint32_t address = read32(image, header + 12), size = read32(image, header + 16);
      if (rva >= address && rva < address + size) return read32(image, header + 20) + uint64_t{rva - address};
    }
    throw std::out_of_range("an address outside every section");
  };
  ResourceMap resources;
  // An image without resources gives an empty map, so callers have to check that an entry exists
  // before they use it.
  if (resourceRva == 0) return resources;
  uint64_t root = fileOffset(resourceRva);
  // Three levels: type, id, language. Each directory entry's high bit marks a subdirectory.
  auto entries = [&](uint64_t directory) {
    // A directory has a 16-byte header whose last two fields count the named and the numbered
    // entries; entries of 8 bytes follow, each an id and an offset. Named entries are reported as
    // a failure but still counted, so the numbered ones behind them are read from the right place.
    std::vector<std::pair<uint32_t, uint32_t>> list;
    uint32_t named = read16(image, directory + 12), numbered = read16(image, directory + 14);
    EXPECT_EQ(named, 0u) << "named resources";
    for (uint32_t i = 0; i < named + numbered; i++) {
      uint64_t entry = directory + 16 + 8 * uint64_t{i};
      list.emplace_back(read32(image, entry), read32(image, entry + 4));
    }
    return list;
  };
  for (auto [type, types] : entries(root)) {
    // The mask removes the subdirectory mark and leaves the offset, which counts from the root of
    // the resource tree and not from the directory that holds the entry.
    for (auto [id, ids] : entries(root + (types & 0x7FFFFFFF))) {
      auto languages = entries(root + (ids & 0x7FFFFFFF));
      EXPECT_EQ(languages.size(), 1u);
      EXPECT_EQ(languages.at(0).first, 0x409u) << "U.S. English, the resource compiler's default";
      // The third level points at a data entry instead of a directory, so its mark is clear and no
      // mask is needed.
      uint64_t dataEntry = root + languages.at(0).second;
      // Unlike the offsets inside the tree, the data entry holds an address in the loaded image,
      // which has to go through fileOffset. Its second field is the length in bytes.
      resources[{type, id}] = image.substr(fileOffset(read32(image, dataEntry)), read32(image, dataEntry + 4));
    }
  }
  return resources;
}

// The images of an .ico file, in directory order.
std::vector<std::string> iconFileImages(const std::string& icon) {
  // An .ico file starts with 6 bytes, the last two of which are the image count, followed by
  // entries of 16 bytes. Within an entry the length is at 8 and the file offset at 12, so the
  // first image is described at bytes 14 and 18.
  std::vector<std::string> images;
  for (uint32_t i = 0; i < read16(icon, 4); i++) {
    images.push_back(icon.substr(read32(icon, 6 + 16 * i + 12), read32(icon, 6 + 16 * i + 8)));
  }
  return images;
}

// Checks that the launcher's icon group holds exactly the images of the .ico file, each an
// icon resource of its own with the size the group states.
void expectIconGroupHolds(const ResourceMap& resources, const std::string& icon) {
  // The ASSERT checks end just this helper; the calling test goes on. They guard the at() calls,
  // which would throw for a missing resource.
  ASSERT_EQ(resources.count({kTypeGroupIcon, 1}), 1u) << "icon group 1";
  const std::string& group = resources.at({kTypeGroupIcon, 1});
  std::vector<std::string> images = iconFileImages(icon);
  ASSERT_EQ(read16(group, 0), 0u);
  ASSERT_EQ(read16(group, 2), 1u) << "an icon group, not a cursor group";
  ASSERT_EQ(read16(group, 4), images.size());
  for (size_t i = 0; i < images.size(); i++) {
    uint64_t entry = 6 + 14 * i;  // the group's entries are 14 bytes: a 16-bit id, not an offset
    // For image 1 this compares 4 bytes at 20 in the group with 4 bytes at 22 in the file, as the
    // entries are 14 and 16 bytes long. Planes and bit count, the next fields, are not compared.
    EXPECT_EQ(group.compare(entry, 4, icon, 6 + 16 * i, 4), 0) << "width, height, colours of image " << i;
    uint32_t id = read16(group, entry + 12);
    ASSERT_EQ(resources.count({kTypeIcon, id}), 1u) << "icon " << id;
    EXPECT_EQ(read32(group, entry + 8), images[i].size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents of both
    // images; the message gives the index instead.
    EXPECT_TRUE(resources.at({kTypeIcon, id}) == images[i]) << "image " << i << " differs";
  }
}

// Meant for launchers packed without --manifest. The first comparison ties the resource to the
// project's file; the phrases below then protect the contents of that file, so an edit that drops
// one of them fails even though both copies still agree.
void expectManifestRules(const ResourceMap& resources) {
  ASSERT_EQ(resources.count({kTypeManifest, 1}), 1u) << "manifest 1, the one of an executable";
  const std::string& manifest = resources.at({kTypeManifest, 1});
  EXPECT_EQ(manifest, readFileBytes(fs::path(BRAXEL_SOURCE_DIR) / "resources" / "braxel.manifest"));
  // What the manifest must say, whatever else changes in it.
  const char* required[] = {
      "<requestedExecutionLevel level=\"asInvoker\"",
      "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "publicKeyToken=\"6595b64144ccf1df\"",
      "<supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>",  // Vista
      "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
      "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
      "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
      "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10
  };
  for (const char* text : required) EXPECT_NE(manifest.find(text), std::string::npos) << text;
}

// A version-information resource: the fixed part's version numbers and the strings of its
// one string table.
struct VersionResource {
  std::array<uint32_t, 4> fileVersion{}, productVersion{};
  // The key of the string table: the language and the code page as eight hexadecimal digits, such
  // as 040904B0.
  std::string language;
  std::map<std::string, std::u16string> strings;
};

// Reads up to the null unit and leaves the offset just behind it, where the padding of the next
// field begins. Callers rely on this to step from a key to its value.
std::u16string readUtf16(const std::string& bytes, uint64_t* offset) {
  std::u16string text;
  // The assignment is the condition: a zero unit ends the loop without being added to the text.
  while (char16_t unit = static_cast<char16_t>(read16(bytes, *offset))) {
    text.push_back(unit);
    *offset += 2;
  }
  *offset += 2;
  return text;
}

// Cuts each unit to one byte, so it suits the ASCII keys of the format. Values stay in UTF-16,
// since company and product names may hold other characters.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Every block is: length, value length, type, key, padding to 4, value, padding, children.
VersionResource parseVersion(const std::string& data) {
  // The first key starts behind three 16-bit fields, at byte 6. "VS_VERSION_INFO" takes 15 units
  // and a null, 32 bytes, so reading ends at 38 and the fixed part begins at 40 after alignment.
  VersionResource version;
  auto align = [](uint64_t offset) { return (offset + 3) / 4 * 4; };
  uint64_t offset = 6;
  EXPECT_EQ(narrow(readUtf16(data, &offset)), "VS_VERSION_INFO");
  uint64_t fixed = align(offset);
  EXPECT_EQ(read32(data, fixed), 0xFEEF04BDu) << "VS_FIXEDFILEINFO signature";
  // Two numbers share each 32-bit value, the first in the upper half. Version 3.14.159 is stored
  // as 0x0003000E and 0x009F0000, which gives {3, 14, 159, 0}.
  auto numbers = [&](uint64_t at) {
    return std::array<uint32_t, 4>{read32(data, at) >> 16, read32(data, at) & 0xFFFF, read32(data, at + 4) >> 16,
                                   read32(data, at + 4) & 0xFFFF};
  };
  version.fileVersion = numbers(fixed + 8);
  version.productVersion = numbers(fixed + 16);
  // The value length in the block's second field gives the size of the fixed part; the children
  // follow at the next multiple of 4.
  uint64_t child = align(fixed + read16(data, 2));
  uint64_t end = read16(data, 0);
  while (child < end) {
    // Every child states its own length, so kinds other than StringFileInfo are stepped over
    // without being understood.
    uint64_t childEnd = child + read16(data, child);
    uint64_t at = child + 6;
    std::string key = narrow(readUtf16(data, &at));
    if (key == "StringFileInfo") {
      // The string table is a block inside StringFileInfo, with its language as the key. Just the
      // first table is read, which suits a resource with one language.
      uint64_t table = align(at);
      at = table + 6;
      version.language = narrow(readUtf16(data, &at));
      uint64_t tableEnd = table + read16(data, table);
      uint64_t string = align(at);
      while (string < tableEnd) {
        uint64_t text = string + 6;
        std::string name = narrow(readUtf16(data, &text));
        text = align(text);
        version.strings[name] = readUtf16(data, &text);
        // A block's length leaves out the padding behind it, so the next string starts at the
        // aligned end. Without the alignment, the string after an odd-sized one would be read two
        // bytes early.
        string = align(string + read16(data, string));
      }
    }
    child = align(childEnd);
  }
  return version;
}

// A one-image .ico of size x size pixels, 32-bit bitmap, filled with one colour.
std::string makeIcon(uint32_t size, uint32_t colour) {
  std::string icon;
  auto put = [&icon](uint32_t value, int bytes) { appendLittleEndian(&icon, value, bytes); };
  // The mask has one bit per pixel, and its rows are padded to 32 bits: sizes 16 and 32 both take
  // 4 bytes a row, 33 would take 8.
  const uint32_t maskStride = (size + 31) / 32 * 4;
  // Header, colours and mask: for a 16x16 icon that is 40 + 1024 + 64 = 1128 bytes. The image
  // starts at 22, behind the 6-byte file header and one 16-byte entry, and other helpers cut the
  // icon at 22 to get the bare bitmap.
  const uint32_t imageSize = 40 + 4 * size * size + maskStride * size;
  put(0, 2), put(1, 2), put(1, 2);                                 // icon file, one image
  put(size, 1), put(size, 1), put(0, 1), put(0, 1), put(1, 2), put(32, 2), put(imageSize, 4), put(22, 4);
  // The header states twice the height because it covers both the colour rows and the mask rows.
  // These fields fill 16 bytes, and the six zeros that follow complete the 40.
  put(40, 4), put(size, 4), put(2 * size, 4), put(1, 2), put(32, 2);  // BITMAPINFOHEADER
  for (int i = 0; i < 6; i++) put(0, 4);
  for (uint32_t i = 0; i < size * size; i++) put(colour, 4);
  icon.append(maskStride * size, '\0');  // the AND mask: all opaque
  return icon;
}

// An .ico file with both kinds of image: the 16x16 bitmap of makeIcon and the PNG image of the
// default icon (its largest); the bitmap's directory entry leaves planes and bit count at 0,
// as some icon editors write them.
std::string iconWithPngAndBitmap() {
  std::string bitmapIcon = makeIcon(16, 0xFF20A040);
  std::string bitmap = bitmapIcon.substr(22);
  std::vector<std::string> defaults = iconFileImages(readFileBytes(fs::path(BRAXEL_SOURCE_DIR) / "resources" / "braxel.ico"));
  // Relies on the last image of the default icon being its 256x256 PNG; reordering that file would
  // break the directory entry written below.
  std::string png = defaults.back();
  std::string icon = std::string("\0\0\1\0\2\0", 6);
  icon += std::string("\x10\x10\0\0\0\0\0\0", 8);  // 16x16, planes and bit count 0
  appendLittleEndian32(&icon, bitmap.size());
  // The bitmap follows the header and two entries, at 38. With its 1128 bytes, the PNG starts at
  // 1166, so the order in which the parts are joined at the end must match these offsets.
  appendLittleEndian32(&icon, 6 + 2 * 16);
  // A width and height of 0 stand for 256, which does not fit in one byte.
  icon += std::string("\0\0\0\0\1\0\x20\0", 8);  // 256x256, one plane, 32 bits
  appendLittleEndian32(&icon, png.size());
  appendLittleEndian32(&icon, 6 + 2 * 16 + bitmap.size());
  return icon + bitmap + png;
}

// A manifest of one's own with every element the default one has, with other values.
const char kOwnManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<!-- an application's own manifest -->\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\n"
    "    <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
    "  </application></compatibility>\n"
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>\n"
    "    <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">false</longPathAware>\n"
    "    <dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\n"
    "  </windowsSettings></application>\n"
    "  <dependency><dependentAssembly>\n"
    "    <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
    "                      processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
    "  </dependentAssembly></dependency>\n"
    "</assembly>\n";

// Builds the smallest application that packs: the fixture DLL and one data file. Existing files
// are overwritten, so it can be called again for the same directory.
fs::path makeApplication(const fs::path& directory) {
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll",
                fs::copy_options::overwrite_existing);
  writeTreeFile(app, "data/readme.txt", "resources\n");
  return app;
}

// The two launchers are made in different ways, one linked by the test support and one by the
// packer, and must pass the same checks. The total of 10 also catches resources nobody asked for,
// which the checks of single entries would miss.
TEST(PackerResourcesTest, EveryLauncherCarriesTheIconAndManifest) {
  fs::path directory = makeTestDirectory("packer_resources_default");
  // A launcher as the tests link them, and one from braxel-pack pack: the same resources.
  fs::path linked = buildLauncher(directory, "linked", makeAttachedData({{LastEntry, 2, u"a.txt", {}}}, "hi"));
  fs::path packed = directory / "packed.exe";
  ProcessResult result = runBraxelPack({"pack", makeApplication(directory).string(), "--main", "main.dll", "-o",
                                        packed.string(), "--launcher-dir", windowsBuildDirectory().string()});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  for (const fs::path& executable : {linked, packed}) {
    SCOPED_TRACE(executable.string());
    ResourceMap resources = readResources(executable);
    expectManifestRules(resources);
    expectIconGroupHolds(resources, readFileBytes(fs::path(BRAXEL_SOURCE_DIR) / "resources" / "braxel.ico"));
    EXPECT_EQ(resources.count({kTypeVersion, 1}), 0u) << "version information only when asked for";
    EXPECT_EQ(resources.size(), 10u) << "8 icons, their group and the manifest";
  }
}

TEST(PackerResourcesTest, IconAndVersionInformationOfOnesOwn) {
  fs::path directory = makeTestDirectory("packer_resources_own");
  fs::path app = makeApplication(directory);
  fs::path icon = directory / "my icon.ico";
  writeFileBytes(icon, makeIcon(32, 0xFF3366CC));
  // Texts that the resource script must carry through unchanged: quotes, backslashes,
  // comment and macro look-alikes, non-ASCII and a character beyond the BMP.
  const std::string name = "Quux \"Deluxe\" \\ C:\\Temp\\ /* not a comment */ __FILE__ 'x'";
  const std::string company = "Gr\xC3\xBC" "n & S\xC3\xB6hne \xE2\x82\xAC \xF0\x9F\x8E\xB5";
  // The longest text that is accepted. One character more is refused, as the table of bad texts
  // further down checks with 1001.
  const std::string longText(kMaxVersionTextUnits, 'd');
  fs::create_directories(directory / "elsewhere");
  // The file name is the same in both directories because it goes into the version information;
  // with different names the outputs could not be identical. Only the directory differs, so a path
  // that slipped into the executable would show.
  const fs::path outputs[] = {directory / "one.exe", directory / "elsewhere" / "one.exe"};
  for (const fs::path& output : outputs) {
    ProcessResult result = runBraxelPack(
        {"pack", app.string(), "--main", "main.dll", "-o", output.string(), "--launcher-dir",
         windowsBuildDirectory().string(), "--icon", icon.string(), "--product-name", name, "--product-version",
         "3.14.159", "--company", company, "--description", longText, "--copyright", "(c) 2026 Quux"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
  }
  EXPECT_TRUE(readFileBytes(outputs[0]) == readFileBytes(outputs[1])) << "the same options give the same bytes";
  // This relies on temporary names beside an output beginning with a dot.
  EXPECT_FALSE(hasEntryStartingWith(directory, ".")) << "the work directory is gone";

  ResourceMap resources = readResources(outputs[0]);
  expectManifestRules(resources);
  expectIconGroupHolds(resources, readFileBytes(icon));
  ASSERT_EQ(resources.count({kTypeVersion, 1}), 1u);
  VersionResource version = parseVersion(resources.at({kTypeVersion, 1}));
  // Missing parts of a version count as 0 in the numbers, while the texts keep the version as it
  // was typed, "3.14.159".
  const std::array<uint32_t, 4> expected = {3, 14, 159, 0};
  EXPECT_EQ(version.fileVersion, expected);
  EXPECT_EQ(version.productVersion, expected);
  EXPECT_EQ(version.language, "040904B0");
  const std::map<std::string, std::u16string> strings = {
      {"CompanyName", utf16(company)},     {"FileDescription", utf16(longText)}, {"FileVersion", u"3.14.159"},
      {"LegalCopyright", u"(c) 2026 Quux"}, {"ProductName", utf16(name)},        {"ProductVersion", u"3.14.159"},
      {"OriginalFilename", u"one.exe"},     {"InternalName", u"one"},
  };
  // The count must be compared before the loop, because looking up a missing key with [] inserts
  // it. Together the two checks prove that no string is missing and none is extra.
  EXPECT_EQ(version.strings.size(), strings.size());
  for (const auto& [key, value] : strings) {
    EXPECT_TRUE(version.strings[key] == value) << key << ": " << utf16ToUtf8(version.strings[key]);
  }

  // The launcher still runs: the application starts from it as from any other (the fixture's
  // entry point returns its argument count plus 2).
  ProcessResult run = runUnderWine(outputs[0], {"x", "y"});
  // Three arguments, the program's name, x and y, plus 2 give 5. A right exit code therefore shows
  // both that the application started and that its arguments arrived.
  EXPECT_EQ(run.exitCode, 5) << run.standardOutput << run.standardError;
  EXPECT_EQ(run.standardOutput + run.standardError, "");
}

TEST(PackerResourcesTest, VersionInformationAloneKeepsTheDefaultIcon) {
  fs::path directory = makeTestDirectory("packer_resources_version_only");
  fs::path output = directory / "app.exe";
  ProcessResult result = runBraxelPack({"pack", makeApplication(directory).string(), "--main", "main.dll", "-o",
                                        output.string(), "--launcher-dir", windowsBuildDirectory().string(),
                                        "--product-version", "65535"});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  ResourceMap resources = readResources(output);
  expectIconGroupHolds(resources, readFileBytes(fs::path(BRAXEL_SOURCE_DIR) / "resources" / "braxel.ico"));
  VersionResource version = parseVersion(resources.at({kTypeVersion, 1}));
  // 65535 is the largest value that fits in the 16 bits of one part. A single number fills the
  // first part and leaves the others 0.
  EXPECT_EQ(version.productVersion, (std::array<uint32_t, 4>{65535, 0, 0, 0}));
  // Texts that were not given are left out entirely, not written as empty strings.
  EXPECT_EQ(version.strings.size(), 4u) << "FileVersion, ProductVersion, OriginalFilename, InternalName";
  EXPECT_EQ(version.strings["ProductVersion"], u"65535");
  EXPECT_EQ(version.strings["OriginalFilename"], u"app.exe");
  EXPECT_EQ(version.strings["InternalName"], u"app");
}

// --file-version gives the file version apart from the product version, texts and numbers.
TEST(PackerResourcesTest, FileVersionApartFromProductVersion) {
  fs::path directory = makeTestDirectory("packer_resources_file_version");
  fs::path output = directory / "Quux Tool.exe";
  ProcessResult result = runBraxelPack({"pack", makeApplication(directory).string(), "--main", "main.dll", "-o",
                                        output.string(), "--product-version", "4.2", "--file-version", "4.2.17.3"});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  VersionResource version = parseVersion(readResources(output).at({kTypeVersion, 1}));
  EXPECT_EQ(version.fileVersion, (std::array<uint32_t, 4>{4, 2, 17, 3}));
  EXPECT_EQ(version.productVersion, (std::array<uint32_t, 4>{4, 2, 0, 0}));
  EXPECT_EQ(version.strings["FileVersion"], u"4.2.17.3");
  EXPECT_EQ(version.strings["ProductVersion"], u"4.2");
  EXPECT_EQ(version.strings["OriginalFilename"], u"Quux Tool.exe");
  EXPECT_EQ(version.strings["InternalName"], u"Quux Tool");
}

// With --run the launcher takes the program's own icon group and version information; --icon
// and the version options override them, field by field. The program here is a launcher whose
// resources the toolchain's resource compiler wrote; --icon takes such an executable too (its
// first icon group).
TEST(PackerResourcesTest, RunTakesOverTheProgramsIconAndVersionInformation) {
  // One launcher, tool.exe, is packed first and then plays the program inside a second
  // application. Each row packs it again and reads the face of the result: the icon group, the
  // eight or fewer texts and the two sets of numbers.
  fs::path directory = makeTestDirectory("packer_resources_run_face");
  fs::path toolIcon = directory / "tool.ico", otherIcon = directory / "other.ico";
  writeFileBytes(toolIcon, iconWithPngAndBitmap());
  writeFileBytes(otherIcon, makeIcon(32, 0xFF00FF00));
  fs::path runApp = directory / "run_app";
  fs::create_directories(runApp / "bin");
  fs::path tool = runApp / "bin" / "tool.exe";
  ProcessResult made = runBraxelPack({"pack", makeApplication(directory).string(), "--main", "main.dll", "-o",
                                      tool.string(), "-q", "--linker", "toolchain", "--icon", toolIcon.string(),
                                      "--product-name", "Tool", "--product-version", "2.5", "--company", "Tool Co",
                                      "--description", "A tool", "--copyright", "(c) Tool"});
  ASSERT_EQ(made.exitCode, 0) << made.standardError;

  const struct {
    const char* what;
    std::vector<std::string> arguments;  // after APP_DIR
    fs::path icon;
    std::map<std::string, std::u16string> strings;
    std::array<uint32_t, 4> fileVersion, productVersion;
  } cases[] = {
      {"taken over",
       {"--run", "bin/tool.exe"},
       toolIcon,
       {{"CompanyName", u"Tool Co"}, {"FileDescription", u"A tool"}, {"FileVersion", u"2.5"},
        {"InternalName", u"packed"}, {"LegalCopyright", u"(c) Tool"}, {"OriginalFilename", u"packed.exe"},
        {"ProductName", u"Tool"}, {"ProductVersion", u"2.5"}},
       {2, 5, 0, 0},
       {2, 5, 0, 0}},
      {"overridden",
       {"--run", "bin/tool.exe", "--icon", otherIcon.string(), "--company", "Other", "--file-version", "9.8.7"},
       otherIcon,
       {{"CompanyName", u"Other"}, {"FileDescription", u"A tool"}, {"FileVersion", u"9.8.7"},
        {"InternalName", u"packed"}, {"LegalCopyright", u"(c) Tool"}, {"OriginalFilename", u"packed.exe"},
        {"ProductName", u"Tool"}, {"ProductVersion", u"2.5"}},
       {9, 8, 7, 0},
       {2, 5, 0, 0}},
      {"--icon from an executable",
       {"--main", "bin/tool.exe", "--icon", tool.string(), "--product-version", "1"},
       toolIcon,
       {{"FileVersion", u"1"}, {"InternalName", u"packed"}, {"OriginalFilename", u"packed.exe"},
        {"ProductVersion", u"1"}},
       {1, 0, 0, 0},
       {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path output = directory / "packed.exe";
    fs::path app = runApp;
    // With --main the module has to be a DLL, and tool.exe is an executable, so a copy of main.dll
    // is put under that name in a separate application. The real tool.exe then serves as the
    // source of the icon alone. Its version texts must not come along, which is why this row
    // expects just four strings.
    if (c.arguments[0] == "--main") {
      app = makeApplication(directory / "main_app");
      fs::create_directories(app / "bin");
      fs::copy_file(app / "main.dll", app / "bin" / "tool.exe");
    }
    std::vector<std::string> arguments = {"pack", app.string(), "-o", output.string(), "-q"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult result = runBraxelPack(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    ResourceMap resources = readResources(output);
    expectManifestRules(resources);
    expectIconGroupHolds(resources, readFileBytes(c.icon));
    VersionResource version = parseVersion(resources.at({kTypeVersion, 1}));
    EXPECT_EQ(version.fileVersion, c.fileVersion);
    EXPECT_EQ(version.productVersion, c.productVersion);
    EXPECT_EQ(version.strings.size(), c.strings.size());
    for (const auto& [key, value] : c.strings) {
      EXPECT_TRUE(version.strings[key] == value) << key << ": " << utf16ToUtf8(version.strings[key]);
    }
  }
  // The packed program runs as itself: the inner application's entry point returns its
  // argument count plus 2.
  ProcessResult made2 = runBraxelPack({"pack", runApp.string(), "--run", "bin/tool.exe", "-o",
                                       (directory / "run.exe").string(), "-q"});
  ASSERT_EQ(made2.exitCode, 0) << made2.standardError;
  ProcessResult run = runUnderWine(directory / "run.exe", {"a", "b", "c"});
  // Four arguments, the program's name and a, b, c, plus 2 give 6. They pass through two
  // launchers, the outer one and tool.exe, which unpacks its own application in turn.
  EXPECT_EQ(run.exitCode, 6) << run.standardOutput << run.standardError;
}

// The default icon is the drawing that resources/make_icon.py makes: the committed file is
// that script's output, not a hand-edited copy.
TEST(PackerResourcesTest, DefaultIconIsTheScriptsDrawing) {
  // Runs the drawing script with python3, which must be on the path, and compares its output with
  // the committed icon. A change to the drawing has to change the script and the icon together.
  // The quotes in the command keep paths with spaces whole.
  fs::path directory = makeTestDirectory("packer_resources_icon_script");
  fs::path drawn = directory / "drawn.ico";
  std::string command = "python3 '" + (fs::path(BRAXEL_SOURCE_DIR) / "resources" / "make_icon.py").string() + "' '" +
                        drawn.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string committed = readFileBytes(fs::path(BRAXEL_SOURCE_DIR) / "resources" / "braxel.ico");
  EXPECT_TRUE(readFileBytes(drawn) == committed);
  // An empty result means that the icon is usable, so the default icon passes the same check as
  // one given with --icon.
  EXPECT_EQ(checkIconFile(drawn), std::nullopt);
}

// The resource compiler of the toolchain serves as the oracle: for the same icon, manifest and
// version information, braxel-pack's own resource section holds the same tree, byte for byte.
TEST(PackerResourcesTest, OwnResourceSectionMatchesTheResourceCompilers) {
  // Each set of options is packed twice, once with each linker, and the two resource trees are
  // compared. The sets cover the defaults, a replaced icon and manifest, all version texts, and a
  // product version alone.
  fs::path directory = makeTestDirectory("packer_resources_oracle");
  fs::path app = makeApplication(directory);
  fs::path icon = directory / "both kinds.ico";
  writeFileBytes(icon, iconWithPngAndBitmap());
  fs::path manifest = directory / "own.manifest";
  writeFileBytes(manifest, kOwnManifest);
  const std::vector<std::vector<std::string>> optionSets = {
      {},
      {"--icon", icon.string(), "--manifest", manifest.string()},
      {"--icon", icon.string(), "--product-name", "Quux \"Deluxe\" \\ \xC3\xBC \xF0\x9F\x8E\xB5", "--product-version",
       "1.4", "--company", "Q", "--description", "odd length", "--copyright", "(c) 2026 Quux Ltd"},
      {"--product-version", "2"},
  };
  for (const std::vector<std::string>& options : optionSets) {
    std::string title;
    for (const std::string& option : options) title += option + " ";
    SCOPED_TRACE(title);
    ResourceMap made[2];
    const char* linkers[] = {"template", "toolchain"};
    for (int i = 0; i < 2; i++) {
      // One name for both: the name goes into the version information.
      fs::path output = directory / linkers[i] / "app.exe";
      // Each linker gets a directory of its own, so the second output does not overwrite the
      // first.
      fs::create_directories(output.parent_path());
      std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll", "-o", output.string(),
                                            "--linker", linkers[i], "-q"};
      arguments.insert(arguments.end(), options.begin(), options.end());
      ProcessResult result = runBraxelPack(arguments);
      ASSERT_EQ(result.exitCode, 0) << result.standardError;
      made[i] = readResources(output);
    }
    // Equal sizes, together with every key of the toolchain's tree being found in the other, mean
    // that both hold the same set of keys. The comparison covers what readResources returns, not
    // the layout of the section.
    EXPECT_EQ(made[0].size(), made[1].size());
    for (const auto& [key, bytes] : made[1]) {
      ASSERT_EQ(made[0].count(key), 1u) << "type " << key.first << " id " << key.second;
      EXPECT_TRUE(made[0].at(key) == bytes) << "type " << key.first << " id " << key.second << " differs";
    }
  }
}

// With no compiler, linker or resource compiler reachable, pack makes executables that run:
// the demo application, with an icon, a manifest and version information of its own.
TEST(PackerResourcesTest, PackNeedsNoToolOnThePath) {
  // PATH is set to an empty directory for the packer alone, so a call to a compiler, linker or
  // windres by name would fail and show in the exit code or on standard error.
  fs::path directory = makeTestDirectory("packer_resources_no_tools");
  fs::path emptyBin = directory / "bin";
  fs::create_directories(emptyBin);
  fs::path icon = directory / "demo.ico";
  writeFileBytes(icon, iconWithPngAndBitmap());
  fs::path manifest = directory / "demo.manifest";
  writeFileBytes(manifest, kOwnManifest);
  fs::path executable = directory / "demo.exe";
  ProcessResult pack = runBraxelPack(
      {"pack", (windowsBuildDirectory() / "examples" / "demo" / "app").string(), "--main", "demo_app.dll", "-o",
       executable.string(), "--icon", icon.string(), "--manifest", manifest.string(), "--product-name", "Demo",
       "--product-version", "1.2.3.4", "--company", "Braxel", "--description", "The demo", "--copyright", "none"},
      {"PATH=" + emptyBin.string()});
  ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
  EXPECT_EQ(pack.standardError, "");

  ResourceMap resources = readResources(executable);
  expectIconGroupHolds(resources, readFileBytes(icon));
  // expectManifestRules is not used here, because it demands the project's own manifest; this
  // launcher must carry the given one byte for byte.
  EXPECT_EQ(resources.at({kTypeManifest, 1}), std::string(kOwnManifest));
  VersionResource version = parseVersion(resources.at({kTypeVersion, 1}));
  EXPECT_EQ(version.fileVersion, (std::array<uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(version.strings["ProductName"], u"Demo");
  EXPECT_EQ(version.strings["CompanyName"], u"Braxel");
  EXPECT_EQ(version.strings["FileDescription"], u"The demo");
  EXPECT_EQ(version.strings["LegalCopyright"], u"none");

  // The first argument holds a space, so it must reach the application as one piece. The second
  // asks the demo for an exit code that a launcher failing on its own is unlikely to return by
  // chance.
  ProcessResult run = runUnderWine(executable, {"hello world", "--exit-code=7"});
  EXPECT_EQ(run.exitCode, 7) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("Braxel Onefile demo"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("it says: Welcome!"), std::string::npos) << run.standardOutput;
}

// Manifests Windows would not load are refused before anything is written, with what is wrong.
TEST(PackerResourcesTest, BadManifestsAreRefusedBeforeAnythingIsWritten) {
  fs::path directory = makeTestDirectory("packer_resources_manifests");
  fs::path app = makeApplication(directory);
  const std::string good = kOwnManifest;
  // Changes the first match in a fresh copy, so every row has exactly one fault. A phrase that no
  // longer occurs makes replace throw, so a row cannot silently test the unchanged manifest.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* title;
    std::string text;
    std::string expected;
  } cases[] = {
      {"not XML", "just text\n", "it holds text outside the root element (line 1)"},
      {"an element not closed", replaced("</assembly>", ""), "<assembly> is not closed"},
      {"closed in the wrong order", replaced("</security>", "</trustInfo>"), "</trustInfo> does not close the open element (line 6)"},
      {"another root", replaced("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"", "<assembly xmlns=\"urn:other\""),
       "its root must be <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"> (line 3)"},
      {"an unknown execution level", replaced("highestAvailable", "admin"),
       "requestedExecutionLevel needs level=\"asInvoker\", \"highestAvailable\" or \"requireAdministrator\" (line 5)"},
      {"uiAccess not a boolean", replaced("uiAccess=\"false\"", "uiAccess=\"no\""),
       "requestedExecutionLevel's uiAccess must be \"true\" or \"false\" (line 5)"},
      {"supportedOS without a GUID", replaced("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "Windows 10"),
       "supportedOS needs an Id that is a GUID in braces (line 8)"},
      {"longPathAware not a boolean", replaced(">false</longPathAware>", ">yes</longPathAware>"),
       "longPathAware must hold true or false (line 11)"},
      {"a three-part version", replaced("6.0.0.0", "6.0.0"),
       "assemblyIdentity needs type=\"win32\", a name and a version of four numbers (line 15)"},
      {"an attribute twice", replaced("uiAccess=\"false\"", "uiAccess=\"false\" uiAccess=\"true\""),
       "the tag <requestedExecutionLevel> has the attribute uiAccess twice (line 5)"},
      {"an unquoted attribute", replaced("level=\"highestAvailable\"", "level=highestAvailable"),
       "the attribute level of <requestedExecutionLevel> is not quoted (line 5)"},
      {"an unknown entity", replaced("\"Microsoft.Windows.Common-Controls\"", "\"&cc;\""),
       "the attribute name of <assemblyIdentity> holds '<' or an unknown entity (line 15)"},
      {"UTF-16", replaced("UTF-8", "UTF-16"), "it declares an encoding other than UTF-8"},
      {"not UTF-8", replaced("own manifest", "own m\xE4nifest"), "it is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::path manifest = directory / "bad.manifest";
    writeFileBytes(manifest, c.text);
    fs::path output = directory / "out" / "app.exe";
    // Each row starts with an empty output directory, so the final check covers the output and any
    // temporary file, whatever its name.
    fs::remove_all(output.parent_path());
    fs::create_directories(output.parent_path());
    ProcessResult result = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", output.string(),
                                          "--manifest", manifest.string()});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_EQ(result.standardError, "braxel-pack: '" + manifest.string() +
                                        "' is not a usable application manifest: " + c.expected + "\n");
    EXPECT_TRUE(fs::is_empty(output.parent_path()));
  }
}

// A row either gives the contents of bad.ico and no options, in which case the loop adds --icon,
// or gives its own options. The expected parts are phrases that must all occur in the one line of
// the message.
struct RefusalCase {
  const char* title;
  std::vector<std::string> options;  // empty: --icon bad.ico
  std::string iconBytes;             // the contents of bad.ico
  std::vector<std::string> expectedParts;
};

// Builds an icon whose directory may lie: length and offset are written as given, whatever the
// image behind them is. The count is a single byte here, so it must stay below 256.
std::string iconWith(uint32_t count, uint32_t length, uint32_t offset, std::string image) {
  std::string icon = std::string("\0\0\1\0", 4) + std::string(1, static_cast<char>(count)) + std::string(1, '\0');
  // At most one entry is written. A count of 2 thus promises an entry that isn't there, which is
  // the cut-off directory, and a count of 0 gives a header alone.
  for (uint32_t i = 0; i < count && i < 1; i++) {
    icon += std::string("\x10\x10\0\0\1\0\x20\0", 8);
    for (uint32_t value : {length, offset}) {
      // Lowest byte first: an offset of 22 becomes 16 00 00 00 in hexadecimal.
      for (int k = 0; k < 4; k++) icon.push_back(static_cast<char>(value >> (8 * k)));
    }
  }
  return icon + image;
}

// An .ico file whose count entries all point at the one image behind the directory: a small
// file that, multiplied image by image, would make a launcher of gigabytes.
std::string iconSharingOneImage(uint32_t count, const std::string& image) {
  std::string icon = std::string("\0\0\1\0", 4);
  // Two bytes for the count, since 2,100 entries don't fit in one. The image lies at 6 + 16 * 2100
  // = 33,606, and with the 1128-byte bitmap the file is under 35 KB, although its entries add up
  // to more than 2 MB.
  appendLittleEndian16(&icon, count);
  for (uint32_t i = 0; i < count; i++) {
    icon += std::string("\x10\x10\0\0\1\0\x20\0", 8);
    appendLittleEndian32(&icon, static_cast<uint32_t>(image.size()));
    appendLittleEndian32(&icon, 6 + 16 * count);
  }
  return icon + image;
}

// Two bitmap images, the second starting on the first one's last byte.
std::string iconOfTwoOverlapping(const std::string& image) {
  std::string icon = std::string("\0\0\1\0\2\0", 6);
  // With the 1128-byte bitmap the images start at 38 and 1165, and the first one ends at 1166, so
  // they share exactly one byte. That is the smallest overlap the check has to find.
  const uint32_t first = 6 + 2 * 16, second = first + static_cast<uint32_t>(image.size()) - 1;
  for (uint32_t offset : {first, second}) {
    icon += std::string("\x10\x10\0\0\1\0\x20\0", 8);
    appendLittleEndian32(&icon, static_cast<uint32_t>(image.size()));
    appendLittleEndian32(&icon, offset);
  }
  std::string images = image + image.substr(1);
  // The second copy was appended without its first byte, so the shared position must hold that
  // byte. The second image then has a whole header, and the overlap is the one thing wrong with
  // the file.
  images[image.size() - 1] = image[0];  // the second image's header starts where the first ends
  return icon + images;
}

// The icon is read once: the launcher gets the bytes that were checked. An icon file swapped
// between a good and a bad one (whose image lies far past its end) while pack runs gives either
// a launcher with the good icon or a refusal of the bad one, never an abort, and no run leaves a
// temporary file beside the output.
TEST(PackerResourcesTest, IconSwappedWhilePackRunsIsUsedAsChecked) {
  fs::path directory = makeTestDirectory("packer_resources_icon_swap");
  fs::path app = makeApplication(directory);
  const std::string good = makeIcon(16, 0xFF102030);
  std::string bad = good;
  // The offset field is at byte 18: 6 for the file header and 12 into the first entry. Everything
  // else stays equal to the good icon.
  write32(&bad, 6 + 12, 0x7FFFFFF0);  // image 1's offset
  fs::path icon = directory / "swapped.ico";
  writeFileBytes(icon, good);
  std::atomic<bool> done{false};
  // Writes the next version under another name and then renames it over the icon. Because rename
  // replaces a file in one step, a reader opens either the whole good file or the whole bad one,
  // and no third outcome has to be allowed for below.
  std::thread swapper([&] {
    for (uint64_t i = 0; !done; i++) {
      fs::path next = directory / ("next" + std::to_string(i % 2) + ".ico");
      writeFileBytes(next, i % 2 ? good : bad);
      fs::rename(next, icon);
    }
  });
  fs::path output = directory / "out" / "app.exe";
  fs::create_directories(output.parent_path());
  int made = 0, refusedRuns = 0;
  for (int run = 0; run < 150; run++) {
    ProcessResult result = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", output.string(), "-q",
                                          "--icon", icon.string()});
    if (result.exitCode == 0) {
      made++;
      ResourceMap resources = readResources(output);
      ASSERT_EQ(resources.count({kTypeIcon, 1}), 1u) << "run " << run;
      // The good icon's image starts at 22. Equality shows that the bytes packed are those of the
      // file that passed the check, even if the icon was swapped in the meantime.
      EXPECT_TRUE(resources.at({kTypeIcon, 1}) == good.substr(22)) << "run " << run << " packed another image";
    } else {
      refusedRuns++;
      // A refused run must fail in the orderly way, with code 1 and the message about the offset.
      // A crash or an abort gives another code and stops the test.
      ASSERT_EQ(result.exitCode, 1) << "run " << run << ": " << result.standardError;
      EXPECT_EQ(result.standardError, "braxel-pack: '" + icon.string() +
                                          "' is not a usable icon: image 1 lies outside the file; give --icon an "
                                          ".ico file\n");
    }
    ASSERT_FALSE(hasEntryStartingWith(output.parent_path(), ".")) << "run " << run << " left a temporary file";
  }
  // The thread uses local variables of this test by reference, so it has to be stopped and joined
  // before they go out of scope.
  done = true;
  swapper.join();
  // Which runs see which file is up to the scheduler; that both kinds occurred is not asserted.
  EXPECT_EQ(made + refusedRuns, 150);
}

// Bad icons and version texts are refused with exit code 1 and one line that names the
// problem, before anything is written: no output, no temporary files.
TEST(PackerResourcesTest, BadIconsAndTextsAreRefusedBeforeAnythingIsWritten) {
  fs::path directory = makeTestDirectory("packer_resources_refusals");
  fs::path app = makeApplication(directory);
  fs::path bad = directory / "bad.ico";
  // The bare bitmap of 1128 bytes, without file header and entry. The row "image past the end"
  // states 1129 bytes at offset 22 in a file of 1150, which is one byte too many.
  std::string bitmap = makeIcon(16, 0).substr(22);
  std::string cursor = makeIcon(16, 0);
  // Byte 2 is the low byte of the type field, where 1 means icon and 2 means cursor. The rest
  // stays a valid icon, so the type alone decides.
  cursor[2] = 2;
  const std::string badIcon = "'" + bad.string() + "' is not a usable icon: ";
  const RefusalCase cases[] = {
      {"missing icon", {"--icon", (directory / "none.ico").string()}, "",
       {"'" + (directory / "none.ico").string() + "' is not a file; give --icon an .ico file"}},
      {"a PNG file, not an icon", {}, "\x89PNG\r\n\x1a\n0000000000000000",
       {badIcon + "it does not start with the header of an icon file"}},
      {"a cursor", {}, cursor, {badIcon + "it is a cursor, not an icon"}},
      {"too short", {}, std::string("\0\0\1\0", 4), {badIcon + "it is too short"}},
      {"no image", {}, iconWith(0, 0, 0, ""), {badIcon + "it holds no image"}},
      {"directory cut off", {}, iconWith(2, 40, 22, ""), {badIcon + "its directory of 2 images is cut off"}},
      {"image past the end", {}, iconWith(1, static_cast<uint32_t>(bitmap.size()) + 1, 22, bitmap),
       {badIcon + "image 1 lies outside the file"}},
      {"image inside the directory", {}, iconWith(1, 16, 6, bitmap), {badIcon + "image 1 overlaps the icon's directory"}},
      {"2,100 entries sharing one bitmap", {}, iconSharingOneImage(2100, bitmap),
       {badIcon + "images 1 and 2 share bytes (each image of an icon file has bytes of its own)"}},
      {"two images overlapping by one byte", {}, iconOfTwoOverlapping(bitmap),
       {badIcon + "images 1 and 2 share bytes"}},
      {"empty image", {}, iconWith(1, 0, 22, bitmap), {badIcon + "image 1 is empty"}},
      {"neither PNG nor bitmap", {}, iconWith(1, 48, 22, std::string(48, 'x')),
       {badIcon + "image 1 is neither a PNG nor a bitmap"}},
      {"five version numbers", {"--product-version", "1.2.3.4.5"}, "", {"--product-version takes one to four numbers"}},
      {"a number above 65535", {"--product-version", "1.65536"}, "", {"not '1.65536'"}},
      {"not a number", {"--product-version", "1.x"}, "", {"not '1.x'"}},
      {"an empty part", {"--product-version", "1..2"}, "", {"not '1..2'"}},
      {"an empty text", {"--company", ""}, "", {"--company takes a text that is not empty"}},
      {"a line end", {"--description", "two\nlines"}, "", {"--description takes a text without control characters"}},
      {"a C1 control", {"--copyright", "x\xC2\x85y"}, "", {"--copyright takes a text without control characters"}},
      {"not UTF-8", {"--product-name", "caf\xE9"}, "", {"--product-name takes UTF-8 text; 'caf\\xE9' is not"}},
      {"one character too long", {"--product-name", std::string(kMaxVersionTextUnits + 1, 'n')}, "",
       {"--product-name takes at most 1000 characters, not 1001"}},
      {"no resource compiler", {"--linker", "toolchain", "--company", "Quux", "--windres", (directory / "no-windres").string()}, "",
       {"cannot find the resource compiler '" + (directory / "no-windres").string() + "'"}},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.title);
    std::vector<std::string> options = refusal.options;
    if (options.empty()) options = {"--icon", bad.string()};
    // Both commands take the icon and version options, so each row runs with both and expects the
    // same message. For link, bad.ico doubles as the input file; that the message is still about
    // the icon or the text shows that these options are checked before the input's contents.
    for (const char* command : {"pack", "link"}) {
      fs::path output = directory / "out" / "app.exe";
      fs::create_directories(output.parent_path());
      std::vector<std::string> arguments = {command, std::string(command) == "pack" ? app.string() : bad.string()};
      if (std::string(command) == "pack") arguments.insert(arguments.end(), {"--main", "main.dll"});
      arguments.insert(arguments.end(), {"-o", output.string(), "--launcher-dir", windowsBuildDirectory().string()});
      arguments.insert(arguments.end(), options.begin(), options.end());
      // Rewritten for every run, and with some text where the row has no icon bytes, so that the
      // input named for link exists as a file in the rows about version texts as well.
      writeFileBytes(bad, refusal.iconBytes.empty() ? "attached data stand-in" : refusal.iconBytes);
      ProcessResult result = runBraxelPack(arguments);
      EXPECT_EQ(result.exitCode, 1) << command << ": " << result.standardError;
      EXPECT_EQ(result.standardOutput, "");
      // Searching backwards from position 0 can match only at the very start, so this tests for
      // the prefix. With the newline count below it makes the message exactly one line of the
      // packer's own form.
      EXPECT_EQ(result.standardError.rfind("braxel-pack: ", 0), 0u) << result.standardError;
      EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;
      for (const std::string& part : refusal.expectedParts) {
        EXPECT_NE(result.standardError.find(part), std::string::npos) << "missing '" << part << "' in: " << result.standardError;
      }
      // Nothing but the packer writes into this directory, so it has to be empty after every
      // refusal. That covers the output as well as temporary files under any name.
      EXPECT_TRUE(fs::is_empty(output.parent_path())) << command << " left something in " << output.parent_path();
    }
  }
}

}  // namespace
