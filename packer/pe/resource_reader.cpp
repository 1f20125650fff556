#include "packer/pe/resource_reader.h"

#include <map>
#include <vector>

#include "attached/byte_order.h"
#include "packer/utf.h"

namespace {

constexpr uint32_t kTypeIcon = 3, kTypeGroupIcon = 14, kTypeVersion = 16;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint64_t kDirectoryHeaderSize = 16, kDirectoryEntrySize = 8, kDataEntrySize = 16;
// Far more entries than any real image has (a directory of 65,535 at each of three levels
// could otherwise make billions of steps out of a few kilobytes).
constexpr uint64_t kMaxEntriesVisited = 1u << 16;

// One entry of a resource directory: its name or id and where it leads.
struct DirectoryEntry {
  bool named = false;
  uint32_t id = 0;         // when not named
  bool subdirectory = false;
  uint32_t target = 0;     // the offset of the subdirectory or data entry, from the directory's start
};

// The resource directory of one image: its bytes read at addresses, every read bounded.
class ResourceWalk {
 public:
  ResourceWalk(const ImageBytes& image, const PeHeaders& headers, std::vector<PeSection> sections)
      : image_(image), headers_(headers), sections_(std::move(sections)) {}

  bool start() {
    const PeDataDirectory& directory = headers_.dataDirectories[kResourceDirectory];
    size_ = directory.size;
    return fileOffsetOfAddress(sections_, headers_.sizeOfHeaders, directory.address, directory.size, &root_);
  }

  // The entries of the directory at offset (from the root), in the order it lists them:
  // named ones first, as the format keeps them.
  bool entries(uint64_t offset, std::vector<DirectoryEntry>* list) {
    uint16_t named = 0, numbered = 0;
    if (offset > size_ || kDirectoryHeaderSize > size_ - offset) return false;
    if (!image_.read16(root_ + offset + 12, &named) || !image_.read16(root_ + offset + 14, &numbered)) return false;
    uint64_t count = uint64_t{named} + numbered;
    if (count * kDirectoryEntrySize > size_ - offset - kDirectoryHeaderSize) return false;
    visited_ += count;
    if (visited_ > kMaxEntriesVisited) return false;
    list->clear();
    for (uint64_t i = 0; i < count; i++) {
      uint32_t name = 0, target = 0;
      uint64_t at = root_ + offset + kDirectoryHeaderSize + kDirectoryEntrySize * i;
      if (!image_.read32(at, &name) || !image_.read32(at + 4, &target)) return false;
      DirectoryEntry entry;
      entry.named = (name & kHighBit) != 0;
      entry.id = name;
      entry.subdirectory = (target & kHighBit) != 0;
      entry.target = target & ~kHighBit;
      list->push_back(entry);
    }
    return true;
  }

  // The data of the first language below the id entry: false when damaged; an empty result
  // when larger than limit.
  bool firstLanguageData(const DirectoryEntry& idEntry, uint64_t limit, std::string* data) {
    std::vector<DirectoryEntry> languages;
    if (!idEntry.subdirectory || !entries(idEntry.target, &languages)) return false;
    if (languages.empty() || languages.front().subdirectory) return false;
    uint64_t entry = languages.front().target;
    if (entry > size_ || kDataEntrySize > size_ - entry) return false;
    uint32_t address = 0, length = 0;
    if (!image_.read32(root_ + entry, &address) || !image_.read32(root_ + entry + 4, &length)) return false;
    uint64_t offset = 0;
    if (!fileOffsetOfAddress(sections_, headers_.sizeOfHeaders, address, length, &offset)) return false;
    data->clear();
    if (length > limit) return true;
    data->resize(length);
    return image_.read(offset, data->data(), length);
  }

 private:
  const ImageBytes& image_;
  const PeHeaders& headers_;
  std::vector<PeSection> sections_;
  uint64_t root_ = 0;  // the file offset of the root directory
  uint64_t size_ = 0;  // the bytes of the directory, as the data directory gives them
  uint64_t visited_ = 0;
};

// The icon file for an icon group (GRPICONDIR: 6 bytes, then 14 per image with the image's
// icon id) and the icons it names: the same entries, 16 bytes each, with file offsets.
PackResult iconFileOfGroup(const std::string& group, const std::map<uint32_t, std::string>& icons,
                           uint64_t maxIconFileSize, std::string* iconFile) {
  auto damaged = [] { return refused("has a damaged icon group"); };
  if (group.size() < 6) return damaged();
  uint32_t count = readLittleEndian16(group.data() + 4);
  if (count == 0 || group.size() < 6 + 14 * uint64_t{count}) return damaged();
  std::string header = group.substr(0, 6), images;
  uint64_t offset = 6 + 16 * uint64_t{count};
  for (uint32_t i = 0; i < count; i++) {
    const char* entry = group.data() + 6 + 14 * uint64_t{i};
    auto icon = icons.find(readLittleEndian16(entry + 12));
    if (icon == icons.end() || icon->second.empty()) {
      return refused("has an icon group that names icon " + std::to_string(readLittleEndian16(entry + 12)) +
                     ", which it does not hold");
    }
    header.append(entry, 8);  // width, height, colour count, reserved, planes, bit count
    appendLittleEndian32(&header, icon->second.size());
    appendLittleEndian32(&header, offset + images.size());
    images += icon->second;
    if (header.size() + images.size() > maxIconFileSize) return refused("has an icon group larger than an icon may be");
  }
  *iconFile = header + images;
  return std::nullopt;
}

// The headers and section table of image, for a walk of its resources; *hasResources false
// when the image has none at all.
PackResult readResourceLayout(const ImageBytes& image, PeHeaders* headers, std::vector<PeSection>* sections,
                              bool* hasResources) {
  *hasResources = false;
  if (readPeHeaders(image, headers) != PeHeaderFault::None) return refused("is not a Windows image (no PE header)");
  if (headers->magic != kOptionalMagicPe32Plus) return refused("is not a 64-bit image");
  if (!headers->hasDataDirectory(kResourceDirectory) || headers->dataDirectories[kResourceDirectory].address == 0) {
    return std::nullopt;
  }
  for (uint64_t i = 0; i < headers->numberOfSections; i++) {
    PeSection section;
    if (!readSectionHeader(image, *headers, i, &section)) return refused("has a damaged section table");
    sections->push_back(section);
  }
  *hasResources = true;
  return std::nullopt;
}

}  // namespace

PackResult readNumberedResource(const ImageBytes& image, uint32_t type, uint32_t id, uint64_t limit, std::string* data) {
  data->clear();
  PeHeaders headers;
  std::vector<PeSection> sections;
  bool hasResources = false;
  if (PackResult failure = readResourceLayout(image, &headers, &sections, &hasResources)) return failure;
  if (!hasResources) return std::nullopt;
  auto damaged = [] { return refused("has a damaged resource directory"); };
  ResourceWalk walk(image, headers, sections);
  std::vector<DirectoryEntry> types, ids;
  if (!walk.start() || !walk.entries(0, &types)) return damaged();
  for (const DirectoryEntry& typeEntry : types) {
    if (typeEntry.named || !typeEntry.subdirectory || typeEntry.id != type) continue;
    if (!walk.entries(typeEntry.target, &ids)) return damaged();
    for (const DirectoryEntry& idEntry : ids) {
      if (idEntry.named || idEntry.id != id) continue;
      if (!walk.firstLanguageData(idEntry, limit, data)) return damaged();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

PackResult readImageResources(const ImageBytes& image, uint64_t maxIconFileSize, ImageResources* resources) {
  *resources = ImageResources();
  PeHeaders headers;
  std::vector<PeSection> sections;
  bool hasResources = false;
  if (PackResult failure = readResourceLayout(image, &headers, &sections, &hasResources)) return failure;
  if (!hasResources) return std::nullopt;  // no resources at all
  auto damaged = [] { return refused("has a damaged resource directory"); };
  ResourceWalk walk(image, headers, sections);
  std::vector<DirectoryEntry> types;
  if (!walk.start() || !walk.entries(0, &types)) return damaged();
  std::string group;
  std::map<uint32_t, DirectoryEntry> iconEntries;
  for (const DirectoryEntry& type : types) {
    if (type.named || !type.subdirectory) continue;
    std::vector<DirectoryEntry> ids;
    if (type.id != kTypeIcon && type.id != kTypeGroupIcon && type.id != kTypeVersion) continue;
    if (!walk.entries(type.target, &ids)) return damaged();
    if (ids.empty()) continue;
    if (type.id == kTypeIcon) {
      for (const DirectoryEntry& id : ids) {
        if (!id.named) iconEntries[id.id] = id;
      }
    } else if (type.id == kTypeGroupIcon) {
      if (!walk.firstLanguageData(ids.front(), maxIconFileSize, &group)) return damaged();
    } else if (!walk.firstLanguageData(ids.front(), 0xFFFF, &resources->versionInfo)) {
      return damaged();
    }
  }
  if (group.empty()) return std::nullopt;
  // Only the icons the group names are read.
  std::map<uint32_t, std::string> icons;
  for (uint64_t i = 0; i < readLittleEndian16(group.data() + 4) && 6 + 14 * (i + 1) <= group.size(); i++) {
    uint32_t id = readLittleEndian16(group.data() + 6 + 14 * i + 12);
    auto entry = iconEntries.find(id);
    if (entry == iconEntries.end() || icons.count(id)) continue;
    if (!walk.firstLanguageData(entry->second, maxIconFileSize, &icons[id])) return damaged();
  }
  return iconFileOfGroup(group, icons, maxIconFileSize, &resources->iconFile);
}

namespace {

// A node of a VS_VERSIONINFO block: wLength, wValueLength, wType, the key, padding to 4, the
// value, padding, the children; resource_section.cpp's versionNode writes them.
struct VersionNode {
  uint64_t start = 0, end = 0;  // [start, end) in the block
  std::u16string key;
  uint64_t value = 0;           // where the value starts
  uint32_t valueLength = 0;     // in bytes for binary values, in UTF-16 units for text
  uint64_t children = 0;        // where the first child starts
};

uint64_t align4(uint64_t offset) { return (offset + 3) / 4 * 4; }

bool readNode(const std::string& block, uint64_t start, uint64_t limit, VersionNode* node) {
  if (start + 6 > limit) return false;
  uint64_t length = readLittleEndian16(block.data() + start);
  if (length < 6 || length > limit - start) return false;
  node->start = start;
  node->end = start + length;
  node->valueLength = readLittleEndian16(block.data() + start + 2);
  bool text = readLittleEndian16(block.data() + start + 4) == 1;
  node->key.clear();
  uint64_t at = start + 6;
  for (;; at += 2) {
    if (at + 2 > node->end) return false;
    char16_t unit = static_cast<char16_t>(readLittleEndian16(block.data() + at));
    if (unit == 0) break;
    node->key.push_back(unit);
  }
  node->value = align4(at + 2);
  uint64_t valueBytes = text ? 2 * uint64_t{node->valueLength} : node->valueLength;
  if (node->value > node->end || valueBytes > node->end - node->value) return false;
  node->children = align4(node->value + valueBytes);
  return true;
}

// The children of node, in order.
bool childrenOf(const std::string& block, const VersionNode& node, std::vector<VersionNode>* children) {
  children->clear();
  for (uint64_t at = node.children; at + 6 <= node.end; ) {
    VersionNode child;
    if (!readNode(block, at, node.end, &child)) return false;
    children->push_back(child);
    at = align4(child.end);
  }
  return true;
}

std::array<unsigned, 4> numbersAt(const std::string& block, uint64_t at) {
  uint32_t high = readLittleEndian32(block.data() + at), low = readLittleEndian32(block.data() + at + 4);
  return {high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF};
}

}  // namespace

bool readVersionInfoBlock(const std::string& block, VersionInfo* version) {
  *version = VersionInfo();
  VersionNode root;
  if (!readNode(block, 0, block.size(), &root) || root.key != u"VS_VERSION_INFO") return false;
  // VS_FIXEDFILEINFO: the signature, the structure version, then the file and product versions.
  if (root.valueLength >= 52 && readLittleEndian32(block.data() + root.value) == 0xFEEF04BD) {
    version->fileNumbers = numbersAt(block, root.value + 8);
    version->productNumbers = numbersAt(block, root.value + 16);
  }
  const std::pair<const char16_t*, std::optional<std::string>*> wanted[] = {
      {u"ProductName", &version->productName}, {u"ProductVersion", &version->productVersion},
      {u"FileVersion", &version->fileVersion}, {u"CompanyName", &version->company},
      {u"FileDescription", &version->description}, {u"LegalCopyright", &version->copyright},
  };
  std::vector<VersionNode> parts, tables, strings;
  if (!childrenOf(block, root, &parts)) return false;
  for (const VersionNode& part : parts) {
    if (part.key != u"StringFileInfo") continue;
    if (!childrenOf(block, part, &tables)) return false;
    if (tables.empty()) break;
    if (!childrenOf(block, tables.front(), &strings)) return false;
    for (const VersionNode& string : strings) {
      std::u16string text;
      for (uint64_t at = string.value; at + 2 <= string.end; at += 2) {
        char16_t unit = static_cast<char16_t>(readLittleEndian16(block.data() + at));
        if (unit == 0) break;
        text.push_back(unit);
      }
      for (const auto& [key, field] : wanted) {
        if (string.key == key && !text.empty()) *field = utf16ToUtf8(text);
      }
    }
    break;
  }
  return true;
}
