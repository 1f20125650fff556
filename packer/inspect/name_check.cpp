#include "packer/inspect/name_check.h"

#include "packer/names/name_rules.h"
#include "packer/names/windows_names.h"

namespace {

bool hasUnpairedSurrogate(const std::u16string& name) {
  for (size_t i = 0; i < name.size(); i++) {
    char16_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      i++;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string entryLabel(size_t index, std::u16string_view name) {
  return "file " + std::to_string(index + 1) + " of the table (" + inQuotes(printableEntryName(name)) + ")";
}

PackResult checkEntryNames(const std::vector<std::u16string>& names) {
  NameSet set;
  for (size_t index = 0; index < names.size(); index++) {
    const std::u16string& name = names[index];
    std::string label = entryLabel(index, name);
    if (hasUnpairedSurrogate(name)) {
      return refused(label + " holds an unpaired UTF-16 surrogate, which no file name on the host can hold");
    }
    std::vector<std::u16string> components = splitTableName(name);
    for (const std::u16string& component : components) {
      if (PackResult failure = checkWindowsComponent(component)) return refused(label + " " + failure->message);
    }
    std::optional<NameClash> clash = set.add(components, index);
    if (!clash) continue;
    switch (clash->kind) {
      case NameClash::LetterCase:
        return refused(label + " and " + entryLabel(clash->earlier, names[clash->earlier]) +
                       " differ only in letter case and would overwrite each other on Windows");
      case NameClash::Twice:
        return refused(label + " appears twice in the table; the second would overwrite the first");
      case NameClash::FileAsDirectory:
        return refused(label + " is a file, but another entry needs a directory of that name");
      case NameClash::DirectoryAsFile:
        return refused(label + " needs a directory " +
                       inQuotes(printableEntryName(joinTableName(components, clash->depth))) +
                       ", but another entry is a file of that name");
    }
  }
  // A short-name form beside a name that gets a short-name alias could open that other file.
  for (const auto& [directory, entries] : set.directories()) {
    std::vector<std::u16string> list(entries.begin(), entries.end());
    if (std::optional<ShortNameClash> clash = findShortNameClash(list)) {
      std::u16string where = directory.empty() ? u"" : directory + u"\\";
      return refused(inQuotes(printableEntryName(where + list[clash->form])) +
                     " has the form of a Windows short (8.3) name, which " +
                     inQuotes(printableEntryName(where + list[clash->aliased])) +
                     " in the same directory may get as its alias; the one would overwrite the other");
    }
  }
  return std::nullopt;
}
