#include "packer/pe/version_info.h"

std::vector<VersionField> versionFields(const VersionInfo& version) {
  return {
      {"--company", "CompanyName", &version.company},
      {"--description", "FileDescription", &version.description},
      {version.fileVersion ? "--file-version" : "--product-version", "FileVersion",
       version.fileVersion ? &version.fileVersion : &version.productVersion},
      {"-o", "InternalName", &version.internalName},
      {"--copyright", "LegalCopyright", &version.copyright},
      {"-o", "OriginalFilename", &version.originalFilename},
      {"--product-name", "ProductName", &version.productName},
      {"--product-version", "ProductVersion", &version.productVersion},
  };
}

namespace {

std::array<unsigned, 4> numbersOf(const std::optional<std::string>& text) {
  std::array<unsigned, 4> numbers = {0, 0, 0, 0};
  if (!text || !isVersionText(*text)) return numbers;
  const std::string& version = *text;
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

}  // namespace

std::array<unsigned, 4> versionNumbers(const VersionInfo& info, bool file) {
  if (file && info.fileNumbers) return *info.fileNumbers;
  if (file && info.fileVersion) return numbersOf(info.fileVersion);
  if (info.productNumbers) return *info.productNumbers;
  return numbersOf(info.productVersion);
}

bool isVersionText(const std::string& text) {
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
