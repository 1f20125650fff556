// The Windows side of unicode_case.h: the invariant locale's upper case, which no user setting
// changes. Only Win32-specific code.
#include "packer/host/unicode_case.h"

#include <windows.h>

char16_t upperCaseUnit(char16_t unit) {
  wchar_t in = static_cast<wchar_t>(unit), out = in;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) return unit;
  return static_cast<char16_t>(out);
}
