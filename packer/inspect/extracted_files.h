// Reading attached data back, last step: writing its files below a directory, as the launcher
// would below its extraction directory, without running anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pack_failure.h"
#include "packer/inspect/stream_verify.h"
#include "packer/inspect/table_reader.h"
#include "packer/host/unique_fd.h"

// Verifies everything (verifyAttachedData), then writes every file below the directory
// directory, creating subdirectories. Never follows a symbolic link below directory: a link
// where a directory is needed is refused, and a file replaces whatever entry has its name
// (through a temporary file and a rename), so nothing is written outside. shownDirectory
// names the directory in messages. Damaged or hostile input writes nothing.
PackResult extractAttachedData(const uint8_t* file, const InspectedData& data, const UniqueFd& directory,
                               const std::string& shownDirectory,
                               uint64_t windowLimit = kLauncherWindowLimit);

// The writing half of extractAttachedData, for a caller that has verified data already. The
// entries that leaveOut (when given, one flag per entry) marks are decoded but not written;
// their bytes go to leftOutBytes (when given, one string per entry).
PackResult writeVerifiedFiles(const uint8_t* file, const InspectedData& data, const UniqueFd& directory,
                              const std::string& shownDirectory,
                              uint64_t windowLimit = kLauncherWindowLimit, const std::vector<bool>* leaveOut = nullptr,
                              std::vector<std::string>* leftOutBytes = nullptr);
