#include "packer/names/windows_names.h"

#include <cstdio>

#include "packer/host/unicode_case.h"

bool utf8ToUtf16(std::string_view utf8, std::u16string* utf16) {
  utf16->clear();
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char lead = static_cast<unsigned char>(utf8[i]);
    uint32_t code;
    size_t extra;
    uint32_t minimum;
    if (lead < 0x80) {
      code = lead, extra = 0, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F, extra = 1, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F, extra = 2, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07, extra = 3, minimum = 0x10000;
    } else {
      return false;
    }
    if (extra > utf8.size() - i - 1) {
      return false;
    }
    for (size_t k = 1; k <= extra; k++) {
      unsigned char next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      utf16->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      utf16->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      utf16->push_back(static_cast<char16_t>(code));
    }
    i += 1 + extra;
  }
  return true;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  for (size_t i = 0; i < utf16.size(); i++) {
    uint32_t code = utf16[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      i++;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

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

std::string quotedHostName(std::string_view bytes) { return inQuotes(printableHostName(bytes)); }

std::string printableHostName(std::string_view bytes) {
  std::u16string ignored;
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Keep a valid multi-byte character whole; escape anything else.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > 1 && i + length <= bytes.size() && utf8ToUtf16(bytes.substr(i, length), &ignored)) {
      out.append(bytes.substr(i, length));
      i += length - 1;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
  }
  return out;
}
