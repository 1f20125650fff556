#include "packer/executable/toolchain_link.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "packer/executable/launcher_directory.h"
#include "packer/host/host_program.h"
#include "packer/host/output_file.h"
#include "packer/names/windows_names.h"
#include "packer/pe/coff_object.h"
#include "packer/executable/program_field.h"
#include "packer/pe/image_digest.h"

namespace fs = std::filesystem;

namespace {

// A string literal of the resource script. windres reads "" as one quote and a backslash
// starts an escape; control characters never get this far (checkVersionText).
std::string scriptString(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"') literal += "\"\"";
    else if (c == '\\') literal += "\\\\";
    else literal += c;
  }
  return literal + "\"";
}

std::string quoted(const fs::path& path) { return inQuotes(path.string()); }

bool hasLauncherLibrary(const fs::path& directory) {
  return fs::is_regular_file(directory / "libbraxel_launcher.a") &&
         fs::is_regular_file(directory / "libbraxel_zstd.a") &&
         fs::is_regular_file(directory / kDefaultResourceObjectName);
}

}  // namespace

PackResult findLinkTools(const fs::path& programPath, const std::string& compilerOption,
                         const std::string& launcherDirOption, LinkTools* tools) {
  std::string compilerName = compilerOption.empty() ? BRAXEL_DEFAULT_CROSS_COMPILER : compilerOption;
  tools->compiler = searchPath(compilerName);
  if (!isExecutableFile(tools->compiler)) {
    return refused("cannot find the cross compiler " + inQuotes(compilerName) +
                   "; install g++-mingw-w64-x86-64-posix or name it with --cross-compiler");
  }
  if (!launcherDirOption.empty()) {
    tools->launcherDir = launcherDirOption;
    if (!hasLauncherLibrary(tools->launcherDir)) {
      return refused(inQuotes(launcherDirOption) + " holds no libbraxel_launcher.a, libbraxel_zstd.a and " +
                     kDefaultResourceObjectName);
    }
    return std::nullopt;
  }
  const std::vector<fs::path> candidates = launcherDirectoryCandidates(programPath);
  for (const fs::path& candidate : candidates) {
    if (hasLauncherLibrary(candidate)) {
      tools->launcherDir = candidate;
      return std::nullopt;
    }
  }
  return refused("cannot find the launcher library (libbraxel_launcher.a); build the Windows tree or "
                 "name its directory with --launcher-dir");
}

PackResult linkLauncher(const LinkTools& tools, const fs::path& dataFile, uint64_t dataSize, const fs::path& output,
                        const LauncherResources& resources, bool console, const std::u16string& programField) {
  // The linker writes the executable under the temporary name, so that an interrupted or
  // failed link leaves the destination as it was.
  PendingOutput executable;
  if (PackResult failure = executable.create(output)) return failure;
  WorkDirectory workDirectory;
  if (PackResult failure = workDirectory.create(output)) return failure;
  const fs::path& work = workDirectory.path();
  fs::path object = work / "attached.obj";
  fs::path resourceObject;
  // Sections start at page boundaries in the file as well as in memory, so that a loader can
  // map the attached data straight from the file. Wine 8 maps a section only when its file
  // offset is a multiple of the page size; at the default 512-byte alignment it copies the
  // whole attached data into private memory when the process starts, in the parent and again
  // in the child.
  PackResult failure = prepareResourceObject(tools.launcherDir, tools.windres, resources, work, &resourceObject);
  if (!failure) failure = writeAttachedDataObject(dataFile, dataSize, object);
  if (!failure) {
    failure = runProgram({}, {tools.compiler.string(), "-municode", console ? "-mconsole" : "-mwindows", "-static", "-s",
                              "-Wl,--no-insert-timestamp", "-Wl,--file-alignment=0x1000", "-o",
                              executable.temporaryPath().string(), object.string(), resourceObject.string(),
                              "-L" + tools.launcherDir.string(), "-lbraxel_launcher", "-lbraxel_zstd"},
                         "failed while linking the launcher");
  }
  if (!failure && !programField.empty()) failure = writeProgramFieldIntoFile(executable.temporaryPath(), programField);
  if (!failure) failure = writeImageDigestRecord(executable.temporaryPath());
  if (failure) return failure;
  return executable.commitProgramOutput();
}

std::string resourceScript(const std::string& templateText, const VersionInfo& version) {
  std::string script = templateText;
  if (version.empty()) return script;
  auto numeric = [&version](bool file) {
    std::array<unsigned, 4> numbers = versionNumbers(version, file);
    return std::to_string(numbers[0]) + "," + std::to_string(numbers[1]) + "," + std::to_string(numbers[2]) + "," +
           std::to_string(numbers[3]);
  };
  script += "\n// The version information given to braxel-pack.\n"
            "1 VERSIONINFO\n"
            "FILEVERSION " + numeric(true) + "\n"
            "PRODUCTVERSION " + numeric(false) + "\n"
            "FILEFLAGSMASK 0x3F\n"
            "FILEFLAGS 0x0\n"
            "FILEOS 0x40004\n"   // VOS_NT_WINDOWS32
            "FILETYPE 0x1\n"     // VFT_APP
            "FILESUBTYPE 0x0\n"
            "BEGIN\n"
            "  BLOCK \"StringFileInfo\"\n"
            "  BEGIN\n"
            "    BLOCK \"040904B0\"\n"  // U.S. English, UTF-16 strings
            "    BEGIN\n";
  for (const VersionField& field : versionFields(version)) {
    if (*field.value) {
      script += "      VALUE \"" + std::string(field.key) + "\", " + scriptString(**field.value) + "\n";
    }
  }
  script += "    END\n"
            "  END\n"
            "  BLOCK \"VarFileInfo\"\n"
            "  BEGIN\n"
            "    VALUE \"Translation\", 0x409, 1200\n"
            "  END\n"
            "END\n";
  return script;
}

fs::path findResourceCompiler(const fs::path& compiler, const std::string& option) {
  if (!option.empty()) {
    fs::path named = searchPath(option);
    return isExecutableFile(named) ? named : fs::path();
  }
  // The target prefix is what comes before the driver's own name: "x86_64-w64-mingw32-".
  std::string driver = compiler.filename().string();
  std::string prefix = "x86_64-w64-mingw32-";
  for (const char* name : {"g++", "c++", "gcc", "clang++", "clang"}) {
    size_t at = driver.rfind(std::string("-") + name);
    if (at != std::string::npos) {
      prefix = driver.substr(0, at + 1);
      break;
    }
  }
  fs::path beside = compiler.parent_path() / (prefix + "windres");
  if (isExecutableFile(beside)) return beside;
  return searchPath(prefix + "windres");
}

PackResult prepareResourceObject(const fs::path& launcherDir, const fs::path& windres,
                                 const LauncherResources& resources, const fs::path& workDir, fs::path* object) {
  std::error_code code;
  if (resources.isDefault()) {
    *object = launcherDir / kDefaultResourceObjectName;
    if (!fs::is_regular_file(*object, code)) {
      return systemError("the launcher library's directory " + quoted(launcherDir) + " holds no " +
                         kDefaultResourceObjectName + " (the icon and manifest every launcher carries); build "
                         "or install the Windows tree again");
    }
    return std::nullopt;
  }
  fs::path sources = launcherDir / kResourceSourceDirName;
  std::string templateText;
  if (!readWholeFile(sources / kResourceTemplateName, &templateText)) {
    return systemError("cannot read the resource template " + quoted(sources / kResourceTemplateName) +
                       "; build or install the Windows tree again");
  }
  // The icon and manifest given go in as the bytes checkLauncherResources checked; the
  // default ones are copied from the install.
  const struct {
    const std::string& bytes;
    const char* name;
  } inputs[] = {{resources.iconBytes, kIconFileName}, {resources.manifestBytes, kManifestFileName}};
  for (const auto& input : inputs) {
    if (input.bytes.empty()) {
      fs::copy_file(sources / input.name, workDir / input.name, fs::copy_options::overwrite_existing, code);
      if (code) {
        return systemError("cannot copy " + quoted(sources / input.name) + " to " + quoted(workDir) + ": " +
                           code.message());
      }
      continue;
    }
    std::ofstream copy(workDir / input.name, std::ios::binary | std::ios::trunc);
    copy << input.bytes;
    copy.close();
    if (!copy) return systemError("cannot write " + quoted(workDir / input.name));
  }
  std::ofstream script(workDir / kResourceTemplateName, std::ios::binary | std::ios::trunc);
  script << resourceScript(templateText, resources.version);
  script.close();
  if (!script) {
    return systemError("cannot write " + quoted(workDir / kResourceTemplateName));
  }
  if (windres.empty()) {
    return systemError("cannot find the resource compiler x86_64-w64-mingw32-windres next to the cross "
                       "compiler; install binutils-mingw-w64-x86-64 or name it with --windres");
  }
  // Relative names inside the work directory: windres hands the script to the preprocessor
  // through a shell, which must not see the user's directory names.
  const char objectName[] = "resources.o";
  if (PackResult failure = runProgram(workDir, {windres.string(), "-i", kResourceTemplateName, "-o", objectName},
                                      "failed to compile the launcher's resources")) {
    return failure;
  }
  *object = workDir / objectName;
  return std::nullopt;
}
