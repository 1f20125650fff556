#include "packer/pe/version_info.h"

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

std::array<unsigned, 4> versionNumbers(const VersionInfo& info) {
  std::array<unsigned, 4> numbers = {0, 0, 0, 0};
  if (!info.productVersion) return numbers;
  const std::string& version = *info.productVersion;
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
