#include "packer/cli/output_rules.h"

#include <optional>

#include "packer/host/file_identity.h"
#include "packer/names/windows_names.h"

namespace fs = std::filesystem;

namespace {

// The path with links in its existing part resolved and "." and ".." gone, so that its
// parents, taken one by one, are the directories the output really goes into.
fs::path resolvedPath(const fs::path& path) {
  std::error_code code;
  fs::path absolute = fs::absolute(path, code);
  if (code) return path.lexically_normal();
  fs::path resolved = fs::weakly_canonical(absolute, code);
  return code ? absolute.lexically_normal() : resolved;
}

std::string shown(const CommandPath& named) { return named.role + " " + inQuotes(named.path.string()); }

// Where an output lands: the directory it goes into and its name there. Windows file systems
// do not tell letter case apart, so the name is compared as they compare it there.
struct Landing {
  std::optional<FileIdentity> directory;
  std::u16string name;
  std::optional<FileIdentity> file;  // when something is there already
};

Landing landingOf(const fs::path& path) {
  fs::path resolved = resolvedPath(path);
  Landing landing;
  landing.directory = identityOf(resolved.parent_path());
  std::u16string name = resolved.filename().u16string();
#ifdef _WIN32
  name = caseInsensitiveKey(name);
#endif
  landing.name = name;
  landing.file = identityOf(resolved);
  return landing;
}

bool sameLanding(const Landing& a, const Landing& b) {
  if (a.file && b.file) return *a.file == *b.file;
  return a.directory && b.directory && *a.directory == *b.directory && a.name == b.name;
}

// Whether path, or a directory it lies in, is the directory whose identity is given.
bool liesInside(const fs::path& path, const FileIdentity& directory) {
  fs::path at = resolvedPath(path);
  while (true) {
    if (std::optional<FileIdentity> identity = identityOf(at); identity && *identity == directory) return true;
    if (at == at.root_path() || at.parent_path() == at || at.empty()) return false;
    at = at.parent_path();
  }
}

}  // namespace

PackResult checkOutputsAgainstInputs(const CommandFiles& files) {
  std::vector<Landing> earlier;
  for (const CommandPath& output : files.outputs) {
    Landing landing = landingOf(output.path);
    for (const CommandPath& input : files.inputFiles) {
      std::optional<FileIdentity> identity = identityOf(input.path);
      if (identity && landing.file && *identity == *landing.file) {
        return refused(shown(output) + " names the same file as " + shown(input) + ", an input: writing it "
                       "would lose that input; name another output");
      }
    }
    for (const CommandPath& input : files.inputDirectories) {
      std::optional<FileIdentity> identity = identityOf(input.path);
      if (identity && liesInside(output.path, *identity)) {
        return refused(shown(output) + " lies inside " + shown(input) + ", whose files it would replace and "
                       "the next pack would take in: write it outside " + input.role);
      }
    }
    for (size_t i = 0; i < earlier.size(); i++) {
      if (sameLanding(landing, earlier[i])) {
        return refused(shown(output) + " and " + shown(files.outputs[i]) + " name the same file; give each "
                       "output its own");
      }
    }
    earlier.push_back(landing);
  }
  return std::nullopt;
}
