// Reading attached data back: whether the names of its file table extract on Windows exactly
// as written and stay below the extraction directory, by the same rules 'write' applies
// (windows_names.h for each component, name_rules.h for the set). It works on the names
// alone, whoever read them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pack_failure.h"

// How messages name the entry at index (from 0) of a file table: "file 3 of the table
// ('dir\name')".
std::string entryLabel(size_t index, std::u16string_view name);

// Applies the name checks of 'write' to the names of a file table, in table order: each name
// must extract on Windows exactly as written and stay below the extraction directory, no two
// may collide (equal but for letter case, a file where another entry needs a directory, a
// short-name form beside a name that gets a short-name alias).
PackResult checkEntryNames(const std::vector<std::u16string>& names);
