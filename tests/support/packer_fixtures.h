// Application trees, fixture DLLs and braxel-pack runs for the packing tool's host tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/wine_process.h"

// Runs the built braxel-pack with arguments and waits; exitCode is the full exit status.
// environment ("NAME=value" each), when given, is set for the run on top of this process's.
ProcessResult runBraxelPack(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment = {});

// How a check runs a packing tool, given its arguments with the output path last: empty for
// runBraxelPack, else (say) braxel-pack.exe under Wine.
using PackerRun = std::function<ProcessResult(const std::vector<std::string>& arguments)>;

// Runs braxel-pack (or run) with arguments (those before "-o") once into a fresh output path
// in directory and once over an existing file there, and checks that both runs are refused
// (exit code 1, nothing on standard output, one line on standard error holding every one of
// messageParts; a part that ends in a line break is that whole line) without writing
// anything: no new file, no change to the existing one, no temporary file beside.
inline constexpr char kPreviousContents[] = "an earlier output, which a refused run must leave alone";
void expectRefusedWithoutOutput(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& messageParts,
                                const PackerRun& run = {});

// Creates app as an application (main.dll, a fixture built in directory) with enough data that
// packing it at the highest level takes seconds: time for a test to interrupt the run.
void writeSlowToCompressApp(const std::filesystem::path& app, const std::filesystem::path& directory);

// Writes bytes to root/relative, creating the directories on the way.
void writeTreeFile(const std::filesystem::path& root, const std::string& relative, std::string_view bytes);

// PE images for the main-module checks, linked by the mingw-w64 cross compiler (64-bit x86
// unless the kind says otherwise: those are the 64-bit DLL with its machine field patched).
enum class FixtureImage {
  MainDll,         // a DLL that exports its entry point at ordinal 1
  OrdinalTwoOnly,  // a DLL whose only export has ordinal 2 (ordinal base 2)
  NoExports,       // a DLL without an export directory
  Executable,      // an EXE, not a DLL
  X86Dll,          // MainDll marked 32-bit x86
  Arm64Dll,        // MainDll marked ARM64
};
// Builds the image into directory (once per directory and kind) and returns its path.
std::filesystem::path buildFixtureImage(const std::filesystem::path& directory, FixtureImage kind);

// Creates root/<name> where name has exactly units UTF-16 units (ASCII, components of at most
// 200 characters joined by '/'), holding content. Works beyond the system's path limit; use
// removeDeepTree to delete it again. Returns the relative name with '/' separators.
std::string createDeepFile(const std::filesystem::path& root, size_t units, std::string_view content);

// Deletes a tree that may be deeper than the system's path limit (std::filesystem cannot).
void removeDeepTree(const std::filesystem::path& path);

// Whether directory holds an entry whose name starts with prefix (such as a temporary file
// left behind by a failed write).
bool hasEntryStartingWith(const std::filesystem::path& directory, const std::string& prefix);
