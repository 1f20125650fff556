// --extract-base SPEC: the directory below which a launcher makes its extraction directory, in
// place of {TEMP}. braxel-pack checks the spec and writes it into the field that the launcher
// template carries for it (spec/extraction_base_field.h).
//
// Parent and child runs must expand the base to the same directory. Of the launcher's
// placeholders, {TEMP}, {HOME} and {CACHE_DIR} name the user's folders, which both runs see
// alike; they are the ones allowed. {PROGRAM}, {PROGRAM_BASE} and {PROGRAM_DIR} come from the
// first argument, which the user types for the parent (a relative name, say) while the child
// gets the full path: refused. {PID}, {TIME}, {TIME_US} and {RANDOM} would agree, but would make
// the base itself new in every run, and the launcher removes only the extraction directory
// below it: refused, since the launcher appends them anyway.
#pragma once

#include <string>

#include "packer/pack_failure.h"

// Checks spec (UTF-8, as given) and returns it in UTF-16 in *base: it must start with one of
// the allowed placeholders or be an absolute path (a drive "X:\" or a share "\\"), use no
// other placeholder, hold no ".." component, no empty component (but a share's leading "\\")
// and no trailing separator, have at most kExtractionBaseCapacity - 1 UTF-16 units, and every
// component without a placeholder (but the drive) must be a name Windows creates as written
// (checkWindowsComponent: no '*', '?', '<', '|', '"', device name, trailing dot or space).
PackResult checkExtractionBase(const std::string& spec, std::u16string* base);

// Writes base into the extraction-base field of the launcher image in *image. Refuses an
// image without exactly one such field, or one whose field is not empty.
PackResult writeExtractionBase(std::string* image, const std::u16string& base);
