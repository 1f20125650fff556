#include "packer/executable/extraction_base.h"

#include <string_view>

#include "packer/names/windows_names.h"
#include "packer/pe/marked_field.h"
#include "packer/utf.h"
#include "spec/extraction_base_field.h"

namespace {

constexpr std::u16string_view kAllowedPlaceholders[] = {u"TEMP", u"HOME", u"CACHE_DIR"};

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isAllowed(std::u16string_view name) {
  for (std::u16string_view allowed : kAllowedPlaceholders) {
    if (caseInsensitiveKey(name) == caseInsensitiveKey(allowed)) return true;
  }
  return false;
}

bool startsAbsolute(const std::u16string& base) {
  bool drive = base.size() >= 3 && ((base[0] >= u'A' && base[0] <= u'Z') || (base[0] >= u'a' && base[0] <= u'z')) &&
               base[1] == u':' && isSeparator(base[2]);
  bool share = base.size() >= 3 && isSeparator(base[0]) && isSeparator(base[1]) && !isSeparator(base[2]);
  return drive || share;
}

}  // namespace

PackResult checkExtractionBase(const std::string& spec, std::u16string* base) {
  const std::string shown = "--extract-base " + inQuotes(spec);
  if (!utf8ToUtf16(spec, base)) return refused(shown + " is not valid UTF-8");
  if (base->empty()) return refused(shown + " is empty; name a directory such as '{CACHE_DIR}\\MyApp'");
  if (base->size() > kExtractionBaseCapacity - 1) {
    return refused(shown + " has " + std::to_string(base->size()) + " UTF-16 units; the launcher holds at most " +
                   std::to_string(kExtractionBaseCapacity - 1));
  }
  // Placeholders: only the allowed ones, every brace closed.
  bool startsWithPlaceholder = (*base)[0] == u'{';
  for (size_t at = 0; at < base->size(); at++) {
    if ((*base)[at] == u'}') return refused(shown + " has a '}' outside a placeholder");
    if ((*base)[at] != u'{') continue;
    size_t end = base->find(u'}', at);
    if (end == std::u16string::npos) return refused(shown + " has a '{' that is never closed");
    std::u16string_view name(base->data() + at + 1, end - at - 1);
    if (name.find(u'{') != std::u16string_view::npos) return refused(shown + " has a '{' inside a placeholder");
    if (!isAllowed(name)) {
      return refused(shown + " uses the placeholder {" + printableHostName(utf16ToUtf8(name)) +
                     "}; the extraction base may use {TEMP}, {HOME} and {CACHE_DIR}, which the "
                     "launcher's two runs expand alike");
    }
    at = end;
  }
  if (!startsWithPlaceholder && !startsAbsolute(*base)) {
    return refused(shown + " is not an absolute path; start it with {TEMP}, {HOME}, {CACHE_DIR}, a drive "
                   "('C:\\') or a share ('\\\\server\\share')");
  }
  if (isSeparator(base->back())) return refused(shown + " ends in a separator; leave it out");
  // Components: no "..", nothing empty (but the two separators that open a share).
  size_t start = startsAbsolute(*base) && isSeparator((*base)[0]) ? 2 : 0;
  while (start <= base->size()) {
    size_t end = start;
    while (end < base->size() && !isSeparator((*base)[end])) end++;
    std::u16string_view component(base->data() + start, end - start);
    if (component == u"..") return refused(shown + " has a '..' component; name the directory directly");
    if (component.empty()) return refused(shown + " has an empty path component");
    // A name without a placeholder must be one that Windows creates, or every start would fail
    // to make the base; the drive ("C:") and a placeholder's expansion are the system's own.
    bool drive = start == 0 && !startsWithPlaceholder && !isSeparator((*base)[0]);
    if (!drive && component.find(u'{') == std::u16string_view::npos) {
      if (PackResult failure = checkWindowsComponent(component)) {
        return refused(shown + ": the name " + inQuotes(printableHostName(utf16ToUtf8(component))) + " " +
                       failure->message);
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

PackResult writeExtractionBase(std::string* image, const std::u16string& base) {
  return writeMarkedField(image, BRAXEL_EXTRACTION_BASE_MARKER, kExtractionBaseMarkerSize, kExtractionBaseCapacity, base,
                          "--extract-base");
}
