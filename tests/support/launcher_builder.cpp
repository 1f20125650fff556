#include "tests/support/launcher_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "packer/executable/launcher_maker.h"

namespace fs = std::filesystem;

fs::path windowsBuildDirectory() {
  return fs::path(BRAXEL_WINDOWS_BUILD_DIR);
}

fs::path makeTestDirectory(const std::string& name) {
  const char* work = getenv("BRAXEL_TEST_WORK_DIR");
  // A variable that is set but empty counts as unset, and the compiled-in directory is used.
  fs::path directory = fs::path(work != nullptr && work[0] != '\0' ? work : BRAXEL_TEST_WORK_DIR) / name;
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

fs::path buildLauncher(const fs::path& directory, const std::string& name, std::string_view attachedData,
                       const std::string& linker) {
  fs::path data = directory / (name + ".bin");
  fs::path executable = directory / (name + ".exe");
  writeFileBytes(data, attachedData);
  LauncherMakerOptions options;
  options.linker = linker;
  options.launcherDir = windowsBuildDirectory().string();
  LauncherMaker maker;
  PackResult failure = prepareLauncherMaker(BRAXEL_PACK_EXECUTABLE, options, &maker);
  if (!failure) failure = makeLauncher(maker, data, attachedData.size(), executable);
  if (failure) ADD_FAILURE() << "cannot build launcher " << executable << ": " << failure->message;
  return executable;
}

std::string makeAttachedData(const std::vector<TableRecord>& records, std::string_view content) {
  CompressionSettings settings;
  settings.level = 3;
  settings.threads = 1;
  std::string frame;
  if (PackResult failure = compressToFrame(content, settings, &frame)) ADD_FAILURE() << failure->message;
  return assembleAttachedData(encodeFileTable(records), frame);
}

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  // The lead byte gives the number of continuation bytes, and each of those adds six bits: E2 82
  // AC goes 0x2, 0x82, 0x20AC. Codes from 0x10000 on become a surrogate pair: 0x1F600 leaves
  // 0xF600, which gives D83D DE00.
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t code = c;
    int extra = 0;
    if (c >= 0xF0) { code = c & 0x07; extra = 3; }
    else if (c >= 0xE0) { code = c & 0x0F; extra = 2; }
    else if (c >= 0xC0) { code = c & 0x1F; extra = 1; }
    for (int k = 1; k <= extra && i + k < utf8.size(); k++) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += 1 + extra;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
  }
  return out;
}

std::string utf8Of(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | code >> 18));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

std::string readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
