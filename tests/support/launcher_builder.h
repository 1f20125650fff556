// Making real launcher executables over any attached-data bytes for host tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packer/pack/attached_writer.h"

// A fresh directory for one test below the build tree, emptied if it exists. The variable
// BRAXEL_TEST_WORK_DIR, when set, names another parent directory: runs of the same tests
// side by side (scripts/soak) then keep out of each other's directories.
std::filesystem::path makeTestDirectory(const std::string& name);

// Makes a launcher that carries exactly attachedData, from the launcher template unless
// linker says "toolchain"; fails the calling test on error.
std::filesystem::path buildLauncher(const std::filesystem::path& directory, const std::string& name,
                                    std::string_view attachedData, const std::string& linker = "template");

// Attached data for records whose contents, concatenated, are content (compressed with
// fast settings, as tests need no small output).
std::string makeAttachedData(const std::vector<TableRecord>& records, std::string_view content);

// std::u16string from ASCII or UTF-8 text; and UTF-16 text in UTF-8, whole (a lone surrogate
// becomes U+FFFD), for comparisons and messages.
std::u16string utf16(std::string_view utf8);
std::string utf8Of(std::u16string_view text);

// A host file's whole contents.
std::string readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, std::string_view bytes);

// The Windows build tree (launcher library, Windows test programs and fixtures).
std::filesystem::path windowsBuildDirectory();
