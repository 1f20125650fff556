#include "packer/executable/resources.h"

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

PackResult checkIconFile(const fs::path& path) {
  std::string name = inQuotes(path.string());
  auto unusable = [&name](const std::string& why) {
    return refused(name + " is not a usable icon: " + why + "; give --icon an .ico file");
  };
  std::error_code code;
  if (!fs::is_regular_file(path, code)) {
    return refused(name + " is not a file; give --icon an .ico file");
  }
  uint64_t size = fs::file_size(path, code);
  if (code) return refused("cannot read " + name + ": " + code.message());
  if (size > kMaxIconFileSize) {
    return unusable("it holds " + std::to_string(size) + " bytes, more than the " +
                    std::to_string(kMaxIconFileSize) + " an icon may take");
  }
  std::string bytes;
  if (!readWholeFile(path, &bytes)) return refused("cannot read " + name + ": " + std::strerror(errno));
  size = bytes.size();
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
  for (uint32_t i = 0; i < count; i++) {
    uint64_t entry = 6 + 16 * uint64_t{i};
    uint64_t length = readLittleEndian32(bytes.data() + entry + 8);
    uint64_t offset = readLittleEndian32(bytes.data() + entry + 12);
    std::string image = "image " + std::to_string(i + 1);
    if (length == 0) return unusable(image + " is empty");
    if (offset < directoryEnd || offset > size || length > size - offset) {
      return unusable(image + " lies outside the file");
    }
    bool png = length >= 8 && bytes.compare(offset, 8, kPngSignature, 8) == 0;
    bool bitmap = length >= 40 && isBitmapHeaderSize(readLittleEndian32(bytes.data() + offset));
    if (!png && !bitmap) return unusable(image + " is neither a PNG nor a bitmap");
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

PackResult checkLauncherResources(const LauncherResources& resources) {
  if (!resources.icon.empty()) {
    if (PackResult failure = checkIconFile(resources.icon)) return failure;
  }
  if (!resources.manifest.empty()) {
    if (PackResult failure = checkManifestFile(resources.manifest)) return failure;
  }
  return checkVersionInfo(resources.version);
}

bool readWholeFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}
