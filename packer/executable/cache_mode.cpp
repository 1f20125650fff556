#include "packer/executable/cache_mode.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "attached/attached_format.h"
#include "attached/byte_order.h"
#include "attached/sha256.h"
#include "packer/names/windows_names.h"
#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

// Where the one field of image lies (its first byte after the marker), or npos.
size_t cacheFieldOffset(std::string_view image) {
  const std::string_view marker(BRAXEL_CACHE_FIELD_MARKER);
  size_t at = image.find(std::string_view(marker.data(), marker.size() + 1));  // with its terminator
  if (at == std::string_view::npos) return std::string_view::npos;
  if (image.find(std::string_view(marker.data(), marker.size() + 1), at + 1) != std::string_view::npos) {
    return std::string_view::npos;
  }
  if (at + kCacheFieldMarkerSize + kCacheFieldSize > image.size()) return std::string_view::npos;
  return at + kCacheFieldMarkerSize;
}

}  // namespace

PackResult checkCacheMode(const CacheModeOptions& options, const std::string& productName, const fs::path& output,
                          CacheMode* mode) {
  if (!options.on) {
    if (!options.name.empty()) return refused("--cache-name needs --cache");
    if (options.check != kCacheCheckListing) return refused("--cache-check needs --cache");
    return std::nullopt;
  }
  mode->on = true;
  mode->flags = kCacheFlagOn;
  if (options.check == kCacheCheckContents) {
    mode->flags |= kCacheFlagContentsCheck;
  } else if (options.check != kCacheCheckListing) {
    return refused("--cache-check takes '" + std::string(kCacheCheckListing) + "' or '" + kCacheCheckContents +
                   "', not " + inQuotes(options.check));
  }
  std::string name = options.name;
  std::string from = "--cache-name";
  if (name.empty() && !productName.empty()) {
    name = productName;
    from = "the product name";
  }
  if (name.empty()) {
    name = output.stem().string();
    from = "the output's name";
  }
  const std::string shown = "the cache's application name " + inQuotes(printableHostName(name)) + " (from " + from + ")";
  if (!utf8ToUtf16(name, &mode->name)) return refused(shown + " is not valid UTF-8");
  if (mode->name.empty()) return refused(shown + " is empty; name it with --cache-name");
  if (mode->name.size() > kCacheNameCapacity - 1) {
    return refused(shown + " has " + std::to_string(mode->name.size()) + " UTF-16 units; at most " +
                   std::to_string(kCacheNameCapacity - 1) + " are allowed; choose a shorter one with --cache-name");
  }
  for (char16_t unit : mode->name) {
    if (unit == u'\\' || unit == u'/' || unit == u'{' || unit == u'}') {
      return refused(shown + " holds '\\', '/' or a brace; choose another with --cache-name");
    }
  }
  if (PackResult failure = checkWindowsComponent(mode->name)) {
    return refused(shown + " " + failure->message + "; choose another with --cache-name");
  }
  return std::nullopt;
}

PackResult checkNamesForCache(const std::vector<std::u16string>& names) {
  const std::u16string record = caseInsensitiveKey(u"" BRAXEL_CACHE_RECORD_NAME);
  for (const std::u16string& name : names) {
    std::u16string top = name.substr(0, name.find(u'\\'));
    if (caseInsensitiveKey(top) == record) {
      return refused(inQuotes(utf16ToUtf8(top)) + " is the name of the cache copy's completion record, which --cache "
                     "writes at the top of the copy; rename it or leave it out with --exclude");
    }
  }
  return std::nullopt;
}

PackResult checkAttachedNamesForCache(const fs::path& dataFile, uint64_t dataSize) {
  std::ifstream in(dataFile, std::ios::binary);
  std::string data(kAttachedHeaderSize, '\0');
  if (!in.read(data.data(), kAttachedHeaderSize)) return systemError("cannot read " + inQuotes(dataFile.string()));
  uint64_t tableSize = readLittleEndian64(data.data());
  const std::string notData = inQuotes(dataFile.string()) + " is not attached data: ";
  if (dataSize < kAttachedHeaderSize || tableSize > dataSize - kAttachedHeaderSize || tableSize > kMaxFileTableSize) {
    return refused(notData + "its header names a file table larger than it holds or allows");
  }
  data.resize(kAttachedHeaderSize + tableSize);
  if (!in.read(data.data() + kAttachedHeaderSize, static_cast<std::streamsize>(tableSize))) {
    return systemError("cannot read " + inQuotes(dataFile.string()));
  }
  FileTableCursor cursor = {0, kAttachedHeaderSize, kAttachedHeaderSize, kAttachedHeaderSize + tableSize};
  std::vector<std::u16string> names;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  while (cursor.position < cursor.tableEnd) {
    FileTableEntry entry;
    FormatFault fault = readFileTableRecord(bytes, &cursor, &entry);
    if (fault != FormatFault::None) return refused(notData + describeFormatFault(fault));
    std::u16string name;
    for (uint32_t i = 0; i < entry.nameLength; i++) name.push_back(static_cast<char16_t>(nameUnitAt(entry, i)));
    names.push_back(name);
    if (entry.flags & LastEntry) break;
  }
  return checkNamesForCache(names);
}

PackResult cacheKeyOfAttachedData(const fs::path& dataFile, uint64_t dataSize, uint8_t key[kCacheKeySize]) {
  std::ifstream in(dataFile, std::ios::binary);
  uint8_t header[kAttachedHeaderSize];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
    return systemError("cannot read " + inQuotes(dataFile.string()));
  }
  uint64_t tableSize = readLittleEndian64(header);
  uint64_t streamSize = readLittleEndian64(header + 8);
  // The sizes were checked when the data was written or linked; checked again, without wrap.
  if (tableSize > dataSize || streamSize > dataSize - tableSize || kAttachedHeaderSize > dataSize - tableSize - streamSize) {
    return refused(inQuotes(dataFile.string()) + " is not attached data: its header names more bytes than it holds");
  }
  Sha256 hash;
  sha256Begin(&hash);
  sha256Add(&hash, BRAXEL_CACHE_KEY_DOMAIN, sizeof BRAXEL_CACHE_KEY_DOMAIN);
  sha256Add(&hash, header, sizeof header);
  uint64_t remaining = tableSize + streamSize;
  std::string buffer(1 << 20, '\0');
  while (remaining > 0) {
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer.size()));
    if (!in.read(buffer.data(), static_cast<std::streamsize>(chunk))) {
      return systemError("cannot read " + inQuotes(dataFile.string()));
    }
    sha256Add(&hash, buffer.data(), chunk);
    remaining -= chunk;
  }
  sha256End(&hash, key);
  return std::nullopt;
}

PackResult writeCacheField(std::string* image, const CacheMode& mode, const uint8_t key[kCacheKeySize]) {
  size_t field = cacheFieldOffset(*image);
  if (field == std::string::npos) {
    return refused("the launcher template has no single field for --cache; use a template of this version of "
                   "braxel-pack");
  }
  if (image->find_first_not_of('\0', field) < field + kCacheFieldSize) {
    return refused("the launcher template's field for --cache is not empty");
  }
  char* at = image->data() + field;
  writeLittleEndian32(at + kCacheFieldFlagsOffset, mode.flags);
  std::memcpy(at + kCacheFieldKeyOffset, key, kCacheKeySize);
  for (size_t i = 0; i < mode.name.size(); i++) writeLittleEndian16(at + kCacheFieldNameOffset + 2 * i, mode.name[i]);
  return std::nullopt;
}

CacheFieldContents readCacheField(const uint8_t* image, uint64_t size) {
  CacheFieldContents contents;
  size_t field = cacheFieldOffset(std::string_view(reinterpret_cast<const char*>(image), size));
  if (field == std::string_view::npos) return contents;
  contents.found = true;
  const uint8_t* at = image + field;
  contents.flags = readLittleEndian32(at + kCacheFieldFlagsOffset);
  std::memcpy(contents.key, at + kCacheFieldKeyOffset, kCacheKeySize);
  for (size_t i = 0; i + 1 < kCacheNameCapacity; i++) {
    char16_t unit = readLittleEndian16(at + kCacheFieldNameOffset + 2 * i);
    if (unit == 0) break;
    contents.name.push_back(unit);
  }
  return contents;
}

std::string cacheKeyText(const uint8_t key[kCacheKeySize]) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kCacheKeySize; i++) {
    text.push_back(digits[key[i] >> 4]);
    text.push_back(digits[key[i] & 15]);
  }
  return text;
}
