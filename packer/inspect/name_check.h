// Reading attached data back: whether the names of its file table extract on Windows exactly
// as written and stay below the extraction directory, by the same rules 'write' applies
// (windows_names.h for each component, name_rules.h for the set).
#pragma once

#include "packer/pack_failure.h"
#include "packer/inspect/table_reader.h"

// Applies the name checks of 'write' to every entry: each name must extract on Windows
// exactly as written and stay below the extraction directory, no two may collide (equal but
// for letter case, a file where another entry needs a directory, a short-name form beside a
// name that gets a short-name alias).
PackResult checkEntryNames(const InspectedData& data);
