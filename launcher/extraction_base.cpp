#include "launcher/extraction_base.h"

#include <windows.h>

#include <stdint.h>

#include "attached/directory_registry.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "spec/extraction_base_field.h"
#include "spec/runtime_spec.h"

struct ExtractionBaseField {
  char marker[kExtractionBaseMarkerSize];
  wchar_t spec[kExtractionBaseCapacity];
};

// In the image's read-only data; braxel-pack overwrites the spec in its copy of the template.
// "used": nothing in the program refers to it by name but this file, and it must stay.
extern "C" __attribute__((used)) const ExtractionBaseField braxelExtractionBase = {
    BRAXEL_EXTRACTION_BASE_MARKER, {0}};

namespace {

constexpr uint64_t kSpecCapacity = kExtractionBaseCapacity + sizeof BRAXEL_EXTRACTION_NAME_SPEC / sizeof(wchar_t);

wchar_t g_spec[kSpecCapacity];

// The field's spec. The compiler sees the field's initial, empty, value, while braxel-pack
// changes it after the link: the empty asm hides where the pointer points, so that no read
// through it is folded into that initial value (a volatile read alone was folded by GCC 12).
const wchar_t* ownBase() {
  const wchar_t* spec = braxelExtractionBase.spec;
  asm("" : "+r"(spec));
  return spec;
}

bool hasOwnBase() { return ownBase()[0] != L'\0'; }

}  // namespace

const wchar_t* extractionDirectorySpecOrAbort() {
  if (g_spec[0] != L'\0') {
    return g_spec;
  }
  if (!hasOwnBase()) {
    copyWideOrAbort(g_spec, kSpecCapacity, kExtractionDirectorySpec);
    return g_spec;
  }
  const wchar_t* base = ownBase();
  uint64_t length = 0;
  for (uint64_t i = 0; base[i] != L'\0'; i++) {
    // A base without its terminator inside the field is a damaged image.
    if (i + 1 >= kExtractionBaseCapacity) {
      abortLauncher();
    }
    appendWideCharOrAbort(g_spec, kSpecCapacity, &length, base[i]);
  }
  const wchar_t name[] = BRAXEL_EXTRACTION_NAME_SPEC;
  appendWideOrAbort(g_spec, kSpecCapacity, &length, name, sizeof name / sizeof(wchar_t) - 1);
  return g_spec;
}

void prepareExtractionBase() {
  if (hasOwnBase()) {
    ensureParentDirectory(g_launchState.extractionDirectory);
  }
}

const wchar_t* ownExtractionBaseSpec() { return hasOwnBase() ? ownBase() : nullptr; }
