#include "packer/names/name_rules.h"

#include "packer/names/windows_names.h"

std::optional<NameClash> NameSet::add(const std::vector<std::u16string>& components, size_t index) {
  for (size_t depth = 1; depth <= components.size(); depth++) {
    std::u16string prefix = joinTableName(components, depth);
    std::u16string key = caseInsensitiveKey(prefix);
    auto [place, added] = prefixes_.emplace(key, std::make_pair(prefix, index));
    if (!added && place->second.first != prefix) return NameClash{NameClash::LetterCase, place->second.second, depth};
    std::u16string parentKey = depth == 1 ? std::u16string() : caseInsensitiveKey(joinTableName(components, depth - 1));
    directories_[parentKey].insert(components[depth - 1]);
    if (depth == components.size()) {
      if (!files_.insert(key).second) return NameClash{NameClash::Twice, place->second.second, depth};
      if (directoryKeys_.count(key)) return NameClash{NameClash::FileAsDirectory, place->second.second, depth};
    } else {
      directoryKeys_.insert(key);
      if (files_.count(key)) return NameClash{NameClash::DirectoryAsFile, place->second.second, depth};
    }
  }
  return std::nullopt;
}

std::optional<ShortNameClash> findShortNameClash(const std::vector<std::u16string>& names) {
  for (size_t aliased = 0; aliased < names.size(); aliased++) {
    if (!needsShortNameAlias(names[aliased])) continue;
    for (size_t form = 0; form < names.size(); form++) {
      if (hasShortNameAliasForm(names[form]) && mayGetShortNameAlias(names[form], names[aliased])) {
        return ShortNameClash{form, aliased};
      }
    }
  }
  return std::nullopt;
}

std::vector<std::u16string> splitTableName(const std::u16string& name) {
  std::vector<std::u16string> components;
  size_t start = 0;
  for (;;) {
    size_t end = name.find(u'\\', start);
    components.push_back(name.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
    if (end == std::u16string::npos) return components;
    start = end + 1;
  }
}

std::u16string joinTableName(const std::vector<std::u16string>& components, size_t count) {
  std::u16string joined;
  for (size_t i = 0; i < count; i++) {
    if (i > 0) joined += u'\\';
    joined += components[i];
  }
  return joined;
}
