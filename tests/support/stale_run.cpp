#include "tests/support/stale_run.h"

#include <string>

#include "attached/run_marker_format.h"
#include "tests/support/launcher_builder.h"

namespace fs = std::filesystem;

fs::path runMarkerOf(const fs::path& extractionDirectory) {
  return extractionDirectory.string() + BRAXEL_RUN_MARKER_SUFFIX;
}

std::string runMarkerContents(int fruitlessSweeps) {
  return BRAXEL_RUN_MARKER_TEXT + std::string(static_cast<size_t>(fruitlessSweeps), BRAXEL_RUN_MARKER_FRUITLESS_MARK);
}

void plantMarkerOfRunThatIsOver(const fs::path& extractionDirectory, int fruitlessSweeps) {
  writeFileBytes(runMarkerOf(extractionDirectory), runMarkerContents(fruitlessSweeps));
}
