#include "packer/executable/resources.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "packer/host/host_program.h"
#include "packer/executable/launcher_object.h"
#include "packer/executable/manifest_check.h"
#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

uint32_t readLittleEndian(const std::string& bytes, uint64_t offset, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; i--) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<uint64_t>(i)]);
  }
  return value;
}

std::string quoted(const fs::path& path) { return inQuotes(path.string()); }

bool readWholeFile(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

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

// A string literal of the resource script. windres reads "" as one quote and a backslash
// starts an escape; control characters never get this far (checkVersionText).
std::string scriptString(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"') literal += "\"\"";
    else if (c == '\\') literal += "\\\\";
    else literal += c;
  }
  return literal + "\"";
}

}  // namespace

std::vector<VersionField> versionFields(const VersionInfo& version) {
  return {
      {"--company", "CompanyName", &version.company},
      {"--description", "FileDescription", &version.description},
      {"--product-version", "FileVersion", &version.productVersion},
      {"--copyright", "LegalCopyright", &version.copyright},
      {"--product-name", "ProductName", &version.productName},
      {"--product-version", "ProductVersion", &version.productVersion},
  };
}

PackResult checkIconFile(const fs::path& path) {
  std::string name = quoted(path);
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
  uint32_t reserved = readLittleEndian(bytes, 0, 2), type = readLittleEndian(bytes, 2, 2);
  if (reserved == 0 && type == 2) return unusable("it is a cursor, not an icon");
  if (reserved != 0 || type != 1) return unusable("it does not start with the header of an icon file");
  uint32_t count = readLittleEndian(bytes, 4, 2);
  if (count == 0) return unusable("it holds no image");
  const uint64_t directoryEnd = 6 + 16 * uint64_t{count};
  if (directoryEnd > size) {
    return unusable("its directory of " + std::to_string(count) + " images is cut off");
  }
  for (uint32_t i = 0; i < count; i++) {
    uint64_t entry = 6 + 16 * uint64_t{i};
    uint64_t length = readLittleEndian(bytes, entry + 8, 4), offset = readLittleEndian(bytes, entry + 12, 4);
    std::string image = "image " + std::to_string(i + 1);
    if (length == 0) return unusable(image + " is empty");
    if (offset < directoryEnd || offset > size || length > size - offset) {
      return unusable(image + " lies outside the file");
    }
    bool png = length >= 8 && bytes.compare(offset, 8, kPngSignature, 8) == 0;
    bool bitmap = length >= 40 && isBitmapHeaderSize(readLittleEndian(bytes, offset, 4));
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

std::array<unsigned, 4> versionNumbers(const std::string& version) {
  std::array<unsigned, 4> numbers = {0, 0, 0, 0};
  size_t start = 0;
  for (unsigned& number : numbers) {
    if (start > version.size()) break;
    size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    number = static_cast<unsigned>(std::stoul(version.substr(start, end - start)));
    start = end + 1;
  }
  return numbers;
}

std::string resourceScript(const std::string& templateText, const VersionInfo& version) {
  std::string script = templateText;
  if (version.empty()) return script;
  std::array<unsigned, 4> numbers = version.productVersion ? versionNumbers(*version.productVersion)
                                                           : std::array<unsigned, 4>{0, 0, 0, 0};
  std::string numeric = std::to_string(numbers[0]) + "," + std::to_string(numbers[1]) + "," +
                        std::to_string(numbers[2]) + "," + std::to_string(numbers[3]);
  script += "\n// The version information given to braxel-pack.\n"
            "1 VERSIONINFO\n"
            "FILEVERSION " + numeric + "\n"
            "PRODUCTVERSION " + numeric + "\n"
            "FILEFLAGSMASK 0x3F\n"
            "FILEFLAGS 0x0\n"
            "FILEOS 0x40004\n"   // VOS_NT_WINDOWS32
            "FILETYPE 0x1\n"     // VFT_APP
            "FILESUBTYPE 0x0\n"
            "BEGIN\n"
            "  BLOCK \"StringFileInfo\"\n"
            "  BEGIN\n"
            "    BLOCK \"040904B0\"\n"  // U.S. English, UTF-16 strings
            "    BEGIN\n";
  for (const VersionField& field : versionFields(version)) {
    if (*field.value) {
      script += "      VALUE \"" + std::string(field.key) + "\", " + scriptString(**field.value) + "\n";
    }
  }
  script += "    END\n"
            "  END\n"
            "  BLOCK \"VarFileInfo\"\n"
            "  BEGIN\n"
            "    VALUE \"Translation\", 0x409, 1200\n"
            "  END\n"
            "END\n";
  return script;
}

fs::path findResourceCompiler(const fs::path& compiler, const std::string& option) {
  if (!option.empty()) {
    fs::path named = searchPath(option);
    return isExecutableFile(named) ? named : fs::path();
  }
  // The target prefix is what comes before the driver's own name: "x86_64-w64-mingw32-".
  std::string driver = compiler.filename().string();
  std::string prefix = "x86_64-w64-mingw32-";
  for (const char* name : {"g++", "c++", "gcc", "clang++", "clang"}) {
    size_t at = driver.rfind(std::string("-") + name);
    if (at != std::string::npos) {
      prefix = driver.substr(0, at + 1);
      break;
    }
  }
  fs::path beside = compiler.parent_path() / (prefix + "windres");
  if (isExecutableFile(beside)) return beside;
  return searchPath(prefix + "windres");
}

PackResult prepareResourceObject(const fs::path& launcherDir, const fs::path& windres,
                                 const LauncherResources& resources, const fs::path& workDir, fs::path* object) {
  std::error_code code;
  if (resources.isDefault()) {
    *object = launcherDir / kDefaultResourceObjectName;
    if (!fs::is_regular_file(*object, code)) {
      return systemError("the launcher library's directory " + quoted(launcherDir) + " holds no " +
                         kDefaultResourceObjectName + " (the icon and manifest every launcher carries); build "
                         "or install the Windows tree again");
    }
    return std::nullopt;
  }
  fs::path sources = launcherDir / kResourceSourceDirName;
  std::string templateText;
  if (!readWholeFile(sources / kResourceTemplateName, &templateText)) {
    return systemError("cannot read the resource template " + quoted(sources / kResourceTemplateName) +
                       "; build or install the Windows tree again");
  }
  fs::path icon = resources.icon.empty() ? sources / kIconFileName : resources.icon;
  fs::path manifest = resources.manifest.empty() ? sources / kManifestFileName : resources.manifest;
  const std::pair<fs::path, const char*> copies[] = {{icon, kIconFileName}, {manifest, kManifestFileName}};
  for (const auto& [from, name] : copies) {
    fs::copy_file(from, workDir / name, fs::copy_options::overwrite_existing, code);
    if (code) {
      return systemError("cannot copy " + quoted(from) + " to " + quoted(workDir) + ": " + code.message());
    }
  }
  std::ofstream script(workDir / kResourceTemplateName, std::ios::binary | std::ios::trunc);
  script << resourceScript(templateText, resources.version);
  script.close();
  if (!script) {
    return systemError("cannot write " + quoted(workDir / kResourceTemplateName));
  }
  if (windres.empty()) {
    return systemError("cannot find the resource compiler x86_64-w64-mingw32-windres next to the cross "
                       "compiler; install binutils-mingw-w64-x86-64 or name it with --windres");
  }
  // Relative names inside the work directory: windres hands the script to the preprocessor
  // through a shell, which must not see the user's directory names.
  const char objectName[] = "resources.o";
  if (PackResult failure = runProgram(workDir, {windres.string(), "-i", kResourceTemplateName, "-o", objectName},
                                      "failed to compile the launcher's resources")) {
    return failure;
  }
  *object = workDir / objectName;
  return std::nullopt;
}
