#include "packer/pe/resource_section.h"

#include <array>
#include <map>
#include <vector>

#include "attached/byte_order.h"
#include "packer/utf.h"

namespace {

constexpr uint32_t kTypeIcon = 3, kTypeRcdata = 10, kTypeGroupIcon = 14, kTypeVersion = 16, kTypeManifest = 24;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr size_t kDirectoryHeaderSize = 16, kDirectoryEntrySize = 8, kDataEntrySize = 16;

void padTo4(std::string* out) {
  while (out->size() % 4 != 0) out->push_back('\0');
}

void putUtf16z(std::string* out, const std::string& utf8) {
  std::u16string units;
  utf8ToUtf16(utf8, &units);  // checked before: checkVersionText
  for (char16_t unit : units) appendLittleEndian16(out, unit);
  appendLittleEndian16(out, 0);
}

size_t utf16Length(const std::string& utf8) {
  std::u16string units;
  utf8ToUtf16(utf8, &units);
  return units.size();
}

// One node of the version-information tree: wLength, wValueLength, wType, the key, padding
// to 4 bytes, the value, padding, then the children. wLength covers everything up to the end
// of the last child, without the padding after it.
std::string versionNode(const std::string& key, const std::string& value, uint32_t valueLength, bool text,
                        const std::vector<std::string>& children) {
  std::string node;
  appendLittleEndian16(&node, 0);  // wLength, set below
  appendLittleEndian16(&node, valueLength);
  appendLittleEndian16(&node, text ? 1 : 0);
  putUtf16z(&node, key);
  padTo4(&node);
  node += value;
  for (const std::string& child : children) {
    padTo4(&node);
    node += child;
  }
  writeLittleEndian16(node.data(), node.size());
  return node;
}

// The icon group (GRPICONDIR) for an icon file's directory: the same entries, 14 bytes each,
// with the resource id of each image (1, 2, ... in file order) instead of its file offset.
std::string iconGroup(const std::string& icon, uint32_t count) {
  std::string group;
  appendLittleEndian16(&group, 0);  // reserved
  appendLittleEndian16(&group, 1);  // type: icon
  appendLittleEndian16(&group, count);
  for (uint32_t i = 0; i < count; i++) {
    size_t entry = 6 + 16 * size_t{i};
    group.append(icon, entry, 4);  // width, height, colour count, reserved
    uint32_t planes = readLittleEndian16(icon.data() + entry + 4);
    uint32_t bits = readLittleEndian16(icon.data() + entry + 6);
    // Some icon files leave planes and bits at zero; the resource compiler then writes one
    // plane and the bits the colour count needs, and so do we.
    if (planes == 0 && bits == 0) {
      planes = 1;
      uint32_t colours = static_cast<uint8_t>(icon[entry + 2]);
      while ((1u << bits) < colours) bits++;
    } else if (planes == 0) {
      planes = 1;
    }
    appendLittleEndian16(&group, planes);
    appendLittleEndian16(&group, bits);
    appendLittleEndian32(&group, readLittleEndian32(icon.data() + entry + 8));  // the image's size in bytes
    appendLittleEndian16(&group, i + 1);
  }
  return group;
}

}  // namespace

std::string versionInfoBlock(const VersionInfo& version) {
  std::array<unsigned, 4> file = versionNumbers(version, true), product = versionNumbers(version, false);
  std::string fixed;  // VS_FIXEDFILEINFO
  appendLittleEndian32(&fixed, 0xFEEF04BD);  // signature
  appendLittleEndian32(&fixed, 0x00010000);  // structure version 1.0
  appendLittleEndian32(&fixed, file[0] << 16 | file[1]);
  appendLittleEndian32(&fixed, file[2] << 16 | file[3]);
  appendLittleEndian32(&fixed, product[0] << 16 | product[1]);
  appendLittleEndian32(&fixed, product[2] << 16 | product[3]);
  appendLittleEndian32(&fixed, 0x3F);        // file flags mask
  appendLittleEndian32(&fixed, 0);           // file flags
  appendLittleEndian32(&fixed, 0x40004);     // VOS_NT_WINDOWS32
  appendLittleEndian32(&fixed, 1);           // VFT_APP
  appendLittleEndian32(&fixed, 0);           // subtype
  appendLittleEndian32(&fixed, 0);           // no date
  appendLittleEndian32(&fixed, 0);

  std::vector<std::string> strings;
  for (const VersionField& field : versionFields(version)) {
    if (!*field.value) continue;
    std::string value;
    putUtf16z(&value, **field.value);
    strings.push_back(versionNode(field.key, value, static_cast<uint32_t>(utf16Length(**field.value) + 1), true, {}));
  }
  // U.S. English, UTF-16 strings.
  std::string table = versionNode("040904B0", "", 0, true, strings);
  std::string stringInfo = versionNode("StringFileInfo", "", 0, true, {table});
  std::string translation;
  appendLittleEndian16(&translation, 0x409);
  appendLittleEndian16(&translation, 1200);
  std::string var = versionNode("Translation", translation, 4, false, {});
  std::string varInfo = versionNode("VarFileInfo", "", 0, true, {var});
  return versionNode("VS_VERSION_INFO", fixed, static_cast<uint32_t>(fixed.size()), false, {stringInfo, varInfo});
}

std::string buildResourceSection(const ResourceInputs& inputs, uint32_t sectionRva) {
  // type -> id -> data; every entry has the one language kResourceLanguage.
  std::map<uint32_t, std::map<uint32_t, std::string>> tree;
  uint32_t iconCount = readLittleEndian16(inputs.icon.data() + 4);
  for (uint32_t i = 0; i < iconCount; i++) {
    size_t entry = 6 + 16 * size_t{i};
    const char* image = inputs.icon.data() + entry;
    tree[kTypeIcon][i + 1] = inputs.icon.substr(readLittleEndian32(image + 12), readLittleEndian32(image + 8));
  }
  tree[kTypeGroupIcon][1] = iconGroup(inputs.icon, iconCount);
  if (!inputs.version.empty()) tree[kTypeVersion][1] = versionInfoBlock(inputs.version);
  tree[kTypeManifest][1] = inputs.manifest;
  // The launcher looks the splash up by this type and id (spec/splash_format.h).
  if (!inputs.splash.empty()) tree[kTypeRcdata][1] = inputs.splash;

  // Layout: the type directory, the id directories, the language directories, the data
  // entries, then the data, each piece starting at a multiple of 8.
  size_t idCount = 0;
  for (const auto& [type, ids] : tree) idCount += ids.size();
  const size_t rootSize = kDirectoryHeaderSize + kDirectoryEntrySize * tree.size();
  const size_t idDirectoriesSize = kDirectoryHeaderSize * tree.size() + kDirectoryEntrySize * idCount;
  const size_t languageDirectoriesSize = (kDirectoryHeaderSize + kDirectoryEntrySize) * idCount;
  size_t idDirectory = rootSize;
  size_t languageDirectory = rootSize + idDirectoriesSize;
  size_t dataEntry = languageDirectory + languageDirectoriesSize;
  size_t data = dataEntry + kDataEntrySize * idCount;

  std::string section;
  auto directoryHeader = [&section](size_t entries) {
    appendLittleEndian32(&section, 0);  // characteristics
    appendLittleEndian32(&section, 0);  // no time stamp
    appendLittleEndian32(&section, 0);  // version
    appendLittleEndian16(&section, 0);  // named entries
    appendLittleEndian16(&section, static_cast<uint32_t>(entries));
  };
  directoryHeader(tree.size());
  for (const auto& [type, ids] : tree) {
    appendLittleEndian32(&section, type);
    appendLittleEndian32(&section, static_cast<uint32_t>(idDirectory) | kSubdirectoryFlag);
    idDirectory += kDirectoryHeaderSize + kDirectoryEntrySize * ids.size();
  }
  for (const auto& [type, ids] : tree) {
    directoryHeader(ids.size());
    for (const auto& [id, bytes] : ids) {
      appendLittleEndian32(&section, id);
      appendLittleEndian32(&section, static_cast<uint32_t>(languageDirectory) | kSubdirectoryFlag);
      languageDirectory += kDirectoryHeaderSize + kDirectoryEntrySize;
    }
  }
  for (const auto& [type, ids] : tree) {
    for (size_t i = 0; i < ids.size(); i++) {
      directoryHeader(1);
      appendLittleEndian32(&section, kResourceLanguage);
      appendLittleEndian32(&section, static_cast<uint32_t>(dataEntry));
      dataEntry += kDataEntrySize;
    }
  }
  std::string blobs;
  for (const auto& [type, ids] : tree) {
    for (const auto& [id, bytes] : ids) {
      while ((data + blobs.size()) % 8 != 0) blobs.push_back('\0');
      appendLittleEndian32(&section, sectionRva + static_cast<uint32_t>(data + blobs.size()));
      appendLittleEndian32(&section, static_cast<uint32_t>(bytes.size()));
      appendLittleEndian32(&section, 0);  // code page
      appendLittleEndian32(&section, 0);  // reserved
      blobs += bytes;
    }
  }
  return section + blobs;
}
