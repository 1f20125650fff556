#include "packer/launcher_directory.h"

#include <system_error>

namespace fs = std::filesystem;

std::vector<fs::path> launcherDirectoryCandidates(const fs::path& programPath) {
  std::error_code code;
  fs::path self = fs::read_symlink("/proc/self/exe", code);
  fs::path programDir = (code ? fs::absolute(programPath) : self).parent_path();
  return {
      programDir.parent_path() / "lib" / "braxel-onefile" / "x86_64-w64-mingw32",  // install tree
      fs::path(BRAXEL_BUILD_TREE_LAUNCHER_DIR),                                    // build tree
  };
}
