#include "packer/pack_failure.h"

#include <cstdio>

#include "packer/utf.h"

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

std::string printableEntryName(std::u16string_view name) { return printableHostName(utf16ToUtf8(name)); }

std::string inQuotes(std::string_view text) { return "'" + printableHostName(text) + "'"; }
