// The Linux side of unicode_case.h: the C.UTF-8 locale gives every machine the same Unicode
// case mapping, so the refusals do not depend on the user's locale.
#include "packer/host/unicode_case.h"

#include <locale.h>
#include <wctype.h>

char16_t upperCaseUnit(char16_t unit) {
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (unicode == static_cast<locale_t>(nullptr)) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
  }
  wint_t upper = towupper_l(unit, unicode);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}
