#include "packer/names/windows_names.h"

#include <algorithm>

#include "packer/host/unicode_case.h"
#include "packer/utf.h"

static char16_t upperAscii(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

// Whether stem (the part before the first dot, trailing spaces removed) names a device that
// Windows opens instead of a file in any directory: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also
// with the superscript digits 1-3), CONIN$ and CONOUT$.
static bool isReservedDeviceName(std::u16string_view component) {
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') {
    stem.remove_suffix(1);
  }
  std::u16string upper;
  for (char16_t unit : stem) {
    upper.push_back(upperAscii(unit));
  }
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" ||
      upper == u"CONIN$" || upper == u"CONOUT$") {
    return true;
  }
  if (upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0)) {
    char16_t digit = upper[3];
    return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
           digit == u'\u00B3';
  }
  return false;
}

PackResult checkWindowsComponent(std::u16string_view component) {
  if (component.empty()) {
    return refused("has an empty path component (a leading, doubled or trailing separator)");
  }
  if (component == u"." || component == u"..") {
    return refused("has a " + inQuotes(utf16ToUtf8(component)) + " component, which would leave its directory");
  }
  for (char16_t unit : component) {
    if (unit < 0x20) {
      return refused("holds a control character, which Windows file names cannot hold");
    }
    switch (unit) {
      case u'\\':
      case u'/':
        return refused("holds a path separator ('\\' or '/') inside a name, which Windows would split");
      case u':':
        return refused("holds ':', which Windows reads as a drive or a data stream");
      case u'<': case u'>': case u'"': case u'|': case u'?': case u'*':
        return refused(std::string("holds '") + static_cast<char>(unit) +
                       "', which Windows file names cannot hold");
      default:
        break;
    }
  }
  if (isReservedDeviceName(component)) {
    return refused("uses the reserved device name " + inQuotes(utf16ToUtf8(component)) +
                   ", which Windows opens as a device instead of a file");
  }
  if (component.back() == u'.' || component.back() == u' ') {
    return refused("ends in a dot or a space, which Windows strips from file names");
  }
  if (component.size() > kMaxWindowsComponentUnits) {
    return refused("has a component longer than 255 UTF-16 units, the limit of Windows file systems");
  }
  return std::nullopt;
}

static bool isShortNameCharacter(char16_t unit) {
  if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9')) {
    return true;
  }
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(unit) != std::u16string_view::npos;
}

// Splits a name at its only dot into base and extension; false when it cannot be an 8.3
// name (more than one dot, parts too long or empty, a character short names do not allow).
static bool splitShortName(std::u16string_view name, std::u16string_view* base, std::u16string_view* extension) {
  size_t dot = name.find(u'.');
  *base = name.substr(0, dot);
  *extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  if (base->empty() || base->size() > 8 || extension->size() > 3 ||
      (dot != std::u16string_view::npos && extension->empty())) {
    return false;
  }
  for (char16_t unit : *base) {
    if (!isShortNameCharacter(unit)) return false;
  }
  for (char16_t unit : *extension) {
    if (!isShortNameCharacter(unit)) return false;
  }
  return true;
}

bool needsShortNameAlias(std::u16string_view component) {
  std::u16string_view base, extension;
  return !splitShortName(component, &base, &extension);
}

bool hasShortNameAliasForm(std::u16string_view component) {
  std::u16string_view base, extension;
  if (!splitShortName(component, &base, &extension)) return false;
  size_t tilde = base.rfind(u'~');
  if (tilde == std::u16string_view::npos || tilde == 0 || tilde + 1 == base.size()) return false;
  for (size_t i = tilde + 1; i < base.size(); i++) {
    if (base[i] < u'0' || base[i] > u'9') return false;
  }
  return true;
}

namespace {

// A part of a long name as it goes into its alias: spaces and dots dropped, the characters
// short names do not allow turned into '_', upper case.
std::u16string aliasPart(std::u16string_view part) {
  std::u16string result;
  for (char16_t unit : part) {
    if (unit == u' ' || unit == u'.') continue;
    if (unit == u'+' || unit == u',' || unit == u';' || unit == u'=' || unit == u'[' || unit == u']') unit = u'_';
    result.push_back(unit < 0x80 ? upperCaseUnit(unit) : unit);
  }
  return result;
}

// Whether the characters of form and alias part agree where both are given.
bool agrees(std::u16string_view form, std::u16string_view alias, size_t count) {
  for (size_t i = 0; i < count && i < form.size() && i < alias.size(); i++) {
    if (form[i] >= 0x80 || alias[i] >= 0x80) continue;
    if (upperCaseUnit(form[i]) != alias[i]) return false;
  }
  return true;
}

}  // namespace

bool mayGetShortNameAlias(std::u16string_view form, std::u16string_view name) {
  size_t formDot = form.rfind(u'.');
  std::u16string_view formBase = form.substr(0, std::min(form.rfind(u'~'), formDot));
  std::u16string_view formExtension = formDot == std::u16string_view::npos ? u"" : form.substr(formDot + 1);
  size_t dot = name.rfind(u'.');
  bool hasExtension = dot != std::u16string_view::npos && dot > 0;
  std::u16string base = aliasPart(hasExtension ? name.substr(0, dot) : name);
  std::u16string extension = hasExtension ? aliasPart(name.substr(dot + 1)).substr(0, 3) : u"";
  if (formExtension.size() != extension.size() || !agrees(formExtension, extension, extension.size())) return false;
  return agrees(formBase, base, 2);
}

std::u16string caseInsensitiveKey(std::u16string_view name) {
  std::u16string key;
  key.reserve(name.size());
  for (char16_t unit : name) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      key.push_back(unit);  // NTFS compares units outside the Basic Multilingual Plane as they are
    } else {
      key.push_back(upperCaseUnit(unit));
    }
  }
  return key;
}
