#include "packer/executable/launcher_directory.h"

#include "packer/host/host_program.h"

namespace fs = std::filesystem;

std::vector<fs::path> launcherDirectoryCandidates(const fs::path& programPath) {
  fs::path programDir = thisProgramPath(programPath).parent_path();
  fs::path buildTree = BRAXEL_BUILD_TREE_LAUNCHER_DIR;  // empty for braxel-pack.exe: its own directory
  return {
      programDir.parent_path() / "lib" / "braxel-onefile" / "x86_64-w64-mingw32",  // install tree
      buildTree.empty() ? programDir : buildTree,                                  // build tree
  };
}
