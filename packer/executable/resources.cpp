#include "packer/executable/resources.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "attached/byte_order.h"
#include "packer/executable/manifest_check.h"
#include "packer/host/mapped_file.h"
#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

// Bitmap images in icons start with one of the Windows bitmap headers, identified by size:
// BITMAPINFOHEADER (40), BITMAPV4HEADER (108), BITMAPV5HEADER (124).
bool isBitmapHeaderSize(uint32_t size) { return size == 40 || size == 108 || size == 124; }

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

PackResult checkVersionText(const char* option, const std::string& text) {
  std::u16string units;
  if (!utf8ToUtf16(text, &units)) {
    return refused(std::string(option) + " takes UTF-8 text; " + inQuotes(text) + " is not");
  }
  if (units.empty()) return refused(std::string(option) + " takes a text that is not empty");
  if (units.size() > kMaxVersionTextUnits) {
    return refused(std::string(option) + " takes at most " + std::to_string(kMaxVersionTextUnits) +
                   " characters, not " + std::to_string(units.size()));
  }
  for (char16_t unit : units) {
    // C0 and C1 controls: Explorer shows them as boxes and a line end would break the
    // one-line fields of the properties dialog.
    if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0)) {
      return refused(std::string(option) + " takes a text without control characters; " + inQuotes(text) +
                     " holds one");
    }
  }
  return std::nullopt;
}

}  // namespace

PackResult checkIconFile(const fs::path& path, std::string* bytes) {
  std::string name = inQuotes(path.string());
  std::error_code code;
  if (!fs::is_regular_file(path, code)) {
    return refused(name + " is not a file; give --icon an .ico file, or an executable or DLL with an icon");
  }
  MappedFile mapped;
  if (PackResult failure = mapped.open(path)) return refused("cannot read " + name + ": " + failure->message);
  if (mapped.size() >= 2 && mapped.data()[0] == 'M' && mapped.data()[1] == 'Z') {
    // An image: its first icon group, copied out of the mapping and checked as copied.
    ImageResources resources;
    if (PackResult failure = readImageResources(ImageBytes(mapped.data(), mapped.size()), kMaxIconFileSize,
                                                &resources)) {
      return refused(name + " " + failure->message + "; give --icon an .ico file, or an executable or DLL with an "
                     "icon");
    }
    if (resources.iconFile.empty()) {
      return refused(name + " holds no icon; give --icon an .ico file, or an executable or DLL with an icon");
    }
    if (PackResult failure = checkIconBytes("the first icon group of " + name, resources.iconFile)) return failure;
    if (bytes) *bytes = std::move(resources.iconFile);
    return std::nullopt;
  }
  // One read, bounded: a file that grows meanwhile is caught by the size check of its bytes.
  std::string read;
  if (!readWholeFile(path, &read, kMaxIconFileSize + 1)) {
    return refused("cannot read " + name + ": " + std::strerror(errno));
  }
  if (PackResult failure = checkIconBytes(name, read)) return failure;
  if (bytes) *bytes = std::move(read);
  return std::nullopt;
}

PackResult checkIconBytes(const std::string& name, const std::string& bytes) {
  auto unusable = [&name](const std::string& why) {
    return refused(name + " is not a usable icon: " + why + "; give --icon an .ico file");
  };
  uint64_t size = bytes.size();
  if (size > kMaxIconFileSize) {
    return unusable("it holds more than the " + std::to_string(kMaxIconFileSize) + " bytes an icon may take");
  }
  if (size < 6) return unusable("it is too short for the header of an icon file");
  uint32_t reserved = readLittleEndian16(bytes.data()), type = readLittleEndian16(bytes.data() + 2);
  if (reserved == 0 && type == 2) return unusable("it is a cursor, not an icon");
  if (reserved != 0 || type != 1) return unusable("it does not start with the header of an icon file");
  uint32_t count = readLittleEndian16(bytes.data() + 4);
  if (count == 0) return unusable("it holds no image");
  const uint64_t directoryEnd = 6 + 16 * uint64_t{count};
  if (directoryEnd > size) {
    return unusable("its directory of " + std::to_string(count) + " images is cut off");
  }
  // (offset, end, image number) of every image, to find two that share bytes.
  std::vector<std::array<uint64_t, 3>> extents;
  for (uint32_t i = 0; i < count; i++) {
    uint64_t entry = 6 + 16 * uint64_t{i};
    uint64_t length = readLittleEndian32(bytes.data() + entry + 8);
    uint64_t offset = readLittleEndian32(bytes.data() + entry + 12);
    std::string image = "image " + std::to_string(i + 1);
    if (length == 0) return unusable(image + " is empty");
    if (offset > size || length > size - offset) return unusable(image + " lies outside the file");
    if (offset < directoryEnd) return unusable(image + " overlaps the icon's directory");
    bool png = length >= 8 && bytes.compare(offset, 8, kPngSignature, 8) == 0;
    bool bitmap = length >= 40 && isBitmapHeaderSize(readLittleEndian32(bytes.data() + offset));
    if (!png && !bitmap) return unusable(image + " is neither a PNG nor a bitmap");
    extents.push_back({offset, offset + length, i + 1});
  }
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); i++) {
    if (extents[i][0] < extents[i - 1][1]) {
      uint64_t first = std::min(extents[i][2], extents[i - 1][2]), second = std::max(extents[i][2], extents[i - 1][2]);
      return unusable("images " + std::to_string(first) + " and " + std::to_string(second) +
                      " share bytes (each image of an icon file has bytes of its own)");
    }
  }
  return std::nullopt;
}

PackResult checkVersionInfo(const VersionInfo& version) {
  for (const VersionField& field : versionFields(version)) {
    if (*field.value) {
      if (PackResult failure = checkVersionText(field.option, **field.value)) return failure;
    }
  }
  const std::pair<const char*, const std::optional<std::string>*> versions[] = {
      {"--product-version", &version.productVersion}, {"--file-version", &version.fileVersion}};
  for (const auto& [option, text] : versions) {
    if (*text && !isVersionText(**text)) {
      return refused(std::string(option) + " takes one to four numbers from 0 to 65535 separated by dots, such "
                     "as 1.4.2, not " + inQuotes(**text));
    }
  }
  return std::nullopt;
}

PackResult checkLauncherResources(LauncherResources* resources) {
  if (!resources->icon.empty()) {
    if (PackResult failure = checkIconFile(resources->icon, &resources->iconBytes)) return failure;
  }
  if (!resources->manifest.empty()) {
    if (PackResult failure = checkManifestFile(resources->manifest, &resources->manifestBytes)) return failure;
  }
  return checkVersionInfo(resources->version);
}

bool readWholeFile(const fs::path& path, std::string* bytes, uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->clear();
  char buffer[1 << 16];
  while (bytes->size() < limit && in.read(buffer, sizeof buffer).gcount() > 0) {
    bytes->append(buffer, static_cast<size_t>(std::min<uint64_t>(in.gcount(), limit - bytes->size())));
  }
  return !in.bad();
}

void adoptProgramResources(const ImageResources& program, const std::string& programName,
                           LauncherResources* resources, std::vector<std::string>* notes) {
  if (resources->icon.empty() && !program.iconFile.empty()) {
    if (PackResult failure = checkIconBytes("the icon of " + inQuotes(programName), program.iconFile)) {
      notes->push_back(failure->message.substr(0, failure->message.find("; give --icon")) +
                       "; the launcher keeps the default icon (choose one with --icon)");
    } else {
      resources->iconBytes = program.iconFile;
    }
  }
  VersionInfo own;
  if (program.versionInfo.empty()) return;
  if (!readVersionInfoBlock(program.versionInfo, &own)) {
    notes->push_back("the version information of " + inQuotes(programName) +
                     " is damaged and is left out (give the launcher its own with --product-version and the like)");
    return;
  }
  VersionInfo& version = resources->version;
  const bool productGiven = version.productVersion.has_value(), fileGiven = version.fileVersion.has_value();
  const std::pair<std::optional<std::string>*, std::optional<std::string>*> fields[] = {
      {&version.productName, &own.productName}, {&version.productVersion, &own.productVersion},
      {&version.fileVersion, &own.fileVersion},  {&version.company, &own.company},
      {&version.description, &own.description}, {&version.copyright, &own.copyright},
  };
  for (const auto& [given, taken] : fields) {
    if (*given || !*taken) continue;
    if (PackResult failure = checkVersionText("its text", **taken)) {
      notes->push_back("a text of the version information of " + inQuotes(programName) + " is left out: " +
                       failure->message);
      continue;
    }
    *given = *taken;
  }
  // The numbers follow the texts: the version an option gives replaces the program's numbers.
  if (!productGiven) version.productNumbers = own.productNumbers;
  if (!fileGiven) version.fileNumbers = own.fileNumbers;
}

void nameVersionInfoAfter(const fs::path& output, VersionInfo* version) {
  if (version->empty()) return;
  const std::string fileName = output.filename().u8string(), stem = output.stem().u8string();
  if (!checkVersionText("-o", fileName)) version->originalFilename = fileName;
  if (!checkVersionText("-o", stem)) version->internalName = stem;
}
