// The names a packed file may carry: every name is extracted on Windows below the extraction
// directory, so it must be a relative path that Windows creates exactly as written.
#pragma once

#include <string>
#include <string_view>

#include "packer/pack_failure.h"

// The longest name a component may have on Windows file systems, in UTF-16 units.
inline constexpr size_t kMaxWindowsComponentUnits = 255;

// Refuses component (one name between separators) when it cannot be a Windows file or
// directory name: ".", "..", a character Windows file names cannot hold, a reserved device
// name, a trailing dot or space, more than 255 units. The message says what is wrong without
// naming the component: the caller puts the name first.
PackResult checkWindowsComponent(std::u16string_view component);

// Whether Windows gives component a generated short (8.3) name as an alias: it does for every
// name that is not already a valid 8.3 name (at most 8 characters, a dot and at most 3 more,
// from the characters short names allow).
bool needsShortNameAlias(std::u16string_view component);

// Whether component has the form of a generated short name ("PROGRA~1.TXT": at most 8
// characters ending in '~' and digits, then an extension of at most 3). Creating such a file
// in a directory where another name got that alias opens and overwrites the other file.
bool hasShortNameAliasForm(std::u16string_view component);

// Whether Windows could give name (which needsShortNameAlias) the generated short name form
// (which hasShortNameAliasForm). A generated alias keeps the first three characters of the
// long name's extension and starts with its first characters (two of them when the rest is a
// hash), upper-cased, spaces and dots dropped: a form with another extension or other first
// characters cannot be its alias. Characters outside ASCII, which Windows maps by the OEM code
// page, are taken to match anything.
bool mayGetShortNameAlias(std::u16string_view form, std::u16string_view name);

// The key under which Windows' case-insensitive file systems see a name: each UTF-16 unit
// mapped to its simple upper case (the mapping NTFS applies to the Basic Multilingual Plane).
std::u16string caseInsensitiveKey(std::u16string_view name);
