#include "packer/pe/marked_field.h"

#include <string>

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
