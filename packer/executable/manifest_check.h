// Checking an application manifest given with --manifest before it goes into a launcher:
// Windows refuses to start an executable whose manifest it cannot parse (the side-by-side
// error, with nothing on the console), so a mistake is cheaper to catch here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "packer/pack_failure.h"

// The largest manifest we accept: far above any real one (ours takes 2 KiB).
inline constexpr uint64_t kMaxManifestFileSize = 1u << 20;

// Checks that text is a well-formed XML document in UTF-8 (elements closed in order, quoted
// and unique attributes, only the predefined and numeric entities) whose root is an assembly
// element of manifest version 1.0 in the urn:schemas-microsoft-com:asm.v1 namespace, and that
// the elements Windows reads have values it accepts: requestedExecutionLevel (level, uiAccess),
// supportedOS (a GUID), longPathAware, dpiAware and the assemblyIdentity of a dependency (type
// win32, a name, a four-part version). Refuses with what is wrong, in words that follow the
// manifest's name ("it holds no root element").
PackResult checkManifestText(const std::string& text);

// Reads the file at path and applies checkManifestText; refuses with a message that names it.
PackResult checkManifestFile(const std::filesystem::path& path, std::string* text = nullptr);
