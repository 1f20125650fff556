#include "packer/pe/marked_field.h"

#include <string>

#include "attached/byte_order.h"

std::optional<size_t> findMarkedField(std::string_view image, std::string_view marker, size_t markerSize,
                                      size_t fieldSize, uint64_t skipOffset, uint64_t skipSize) {
  const std::string withTerminator = std::string(marker) + '\0';
  std::optional<size_t> found;
  for (size_t at = image.find(withTerminator); at != std::string_view::npos; at = image.find(withTerminator, at + 1)) {
    if (at >= skipOffset && at - skipOffset < skipSize) continue;
    if (found) return std::nullopt;
    found = at;
  }
  if (!found || markerSize > image.size() - *found || fieldSize > image.size() - *found - markerSize) {
    return std::nullopt;
  }
  return *found + markerSize;
}

PackResult writeMarkedField(std::string* image, std::string_view marker, size_t markerSize, size_t capacity,
                            const std::u16string& units, const std::string& option) {
  size_t fieldSize = capacity * 2;
  std::optional<size_t> field = findMarkedField(*image, marker, markerSize, fieldSize);
  if (!field) {
    return refused("the launcher template has no single field for " + option +
                   "; use a template of this version of braxel-pack");
  }
  if (units.size() > capacity || image->find_first_not_of('\0', *field) < *field + fieldSize) {
    return refused("the launcher template's field for " + option + " is not empty");
  }
  for (size_t i = 0; i < units.size(); i++) writeLittleEndian16(image->data() + *field + 2 * i, units[i]);
  return std::nullopt;
}
