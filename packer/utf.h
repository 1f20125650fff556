// UTF-8 and UTF-16: braxel-pack takes names and texts in UTF-8 (its command line, the host's
// file names, the options' values) and writes them in UTF-16 (the file table, the resources,
// the extraction base), as Windows reads them.
#pragma once

#include <string>
#include <string_view>

// Converts UTF-8 to UTF-16. Returns false for bytes that are not valid UTF-8 (overlong
// forms, encoded surrogates, values above U+10FFFF, cut-off sequences).
bool utf8ToUtf16(std::string_view utf8, std::u16string* utf16);

// The UTF-8 form of UTF-16 text that utf8ToUtf16 produced. An unpaired surrogate, which no
// UTF-8 holds, comes out in the three-byte form of its value (printableHostName escapes it).
std::string utf16ToUtf8(std::u16string_view utf16);
