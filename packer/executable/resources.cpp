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

bool isVersion(const std::string& text) {
  size_t start = 0;
  int numbers = 0;
  while (true) {
    size_t end = text.find('.', start);
    if (end == std::string::npos) end = text.size();
    std::string number = text.substr(start, end - start);
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(number) > 65535) {
      return false;
    }
    numbers++;
    if (end == text.size()) return numbers <= 4;
    start = end + 1;
  }
}

}  // namespace

PackResult checkIconFile(const fs::path& path, std::string* bytes) {
  std::string name = inQuotes(path.string());
  std::error_code code;
  if (!fs::is_regular_file(path, code)) {
    return refused(name + " is not a file; give --icon an .ico file");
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
  if (version.productVersion && !isVersion(*version.productVersion)) {
    return refused("--product-version takes one to four numbers from 0 to 65535 separated by dots, such "
                   "as 1.4.2, not " + inQuotes(*version.productVersion));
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
