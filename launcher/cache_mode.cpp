#include "launcher/cache_mode.h"

#include "attached/byte_order.h"
#include "platform/fatal_error.h"

struct CacheModeField {
  char marker[kCacheFieldMarkerSize];
  uint8_t bytes[kCacheFieldSize];
};

// In the image's read-only data; braxel-pack overwrites the bytes in its copy of the template.
// "used": nothing in the program refers to it by name but this file, and it must stay.
extern "C" __attribute__((used)) const CacheModeField braxelCacheMode = {BRAXEL_CACHE_FIELD_MARKER, {0}};

namespace {

// The field's bytes, hidden from the compiler as the extraction base's are
// (launcher/extraction_base.cpp): braxel-pack changes them after the link.
const uint8_t* fieldBytes() {
  const uint8_t* bytes = braxelCacheMode.bytes;
  asm("" : "+r"(bytes));
  return bytes;
}

uint32_t flags() { return readLittleEndian32(fieldBytes() + kCacheFieldFlagsOffset); }

}  // namespace

bool cacheModeIsOn() { return (flags() & kCacheFlagOn) != 0; }

bool cacheChecksContents() { return (flags() & kCacheFlagContentsCheck) != 0; }

const uint8_t* cacheKey() { return fieldBytes() + kCacheFieldKeyOffset; }

const wchar_t* cacheKeyName() {
  static wchar_t name[2 * kCacheKeySize + 1];
  if (name[0] == L'\0') {
    static const wchar_t digits[] = L"0123456789abcdef";
    for (uint64_t i = 0; i < kCacheKeySize; i++) {
      name[2 * i] = digits[cacheKey()[i] >> 4];
      name[2 * i + 1] = digits[cacheKey()[i] & 15];
    }
  }
  return name;
}

const wchar_t* cacheApplicationNameOrAbort() {
  static wchar_t name[kCacheNameCapacity];
  if (name[0] == L'\0') {
    const uint8_t* units = fieldBytes() + kCacheFieldNameOffset;
    for (uint64_t i = 0;; i++) {
      if (i + 1 >= kCacheNameCapacity) {
        abortLauncher();  // no terminator inside the field: a damaged image
      }
      wchar_t unit = static_cast<wchar_t>(readLittleEndian16(units + 2 * i));
      name[i] = unit;
      if (unit == L'\0') break;
    }
    if (name[0] == L'\0') {
      abortLauncher();
    }
  }
  return name;
}
