#include "packer/executable/launcher_maker.h"

#include "packer/executable/extraction_base.h"
#include "packer/executable/launcher_directory.h"
#include "packer/executable/manifest_check.h"
#include "packer/executable/program_field.h"

namespace fs = std::filesystem;

namespace {

// The template directory holds the template and, in resources/, the default icon and manifest.
bool hasTemplate(const fs::path& directory, const char* templateName) {
  std::error_code code;
  return fs::is_regular_file(directory / templateName, code) &&
         fs::is_regular_file(directory / kResourceSourceDirName / kIconFileName, code) &&
         fs::is_regular_file(directory / kResourceSourceDirName / kManifestFileName, code);
}

PackResult prepareTemplate(const fs::path& programPath, const LauncherMakerOptions& options, LauncherMaker* maker) {
  const char* templateName = maker->console                        ? kConsoleTemplateName
                             : maker->resourceInputs.splash.empty() ? kGuiTemplateName
                                                                    : kGuiSplashTemplateName;
  fs::path directory;
  if (!options.launcherDir.empty()) {
    directory = options.launcherDir;
    if (!hasTemplate(directory, templateName)) {
      return refused(inQuotes(options.launcherDir) + " holds no " + templateName + " with " +
                     kResourceSourceDirName + "/" + kIconFileName + " and " + kManifestFileName + " beside it");
    }
  } else {
    for (const fs::path& candidate : launcherDirectoryCandidates(programPath)) {
      if (hasTemplate(candidate, templateName)) {
        directory = candidate;
        break;
      }
    }
    if (directory.empty()) {
      return refused(std::string("cannot find the launcher template (") + templateName +
                     "); install the Windows tree beside braxel-pack, build it, or name its directory "
                     "with --launcher-dir");
    }
  }
  if (PackResult failure = loadLauncherTemplate(directory / templateName, &maker->launcherTemplate)) {
    return failure;
  }
  // The base goes into the copy of the template held here, before anything is written.
  if (options.extractBase) {
    std::u16string base;
    if (PackResult failure = checkExtractionBase(*options.extractBase, &base)) return failure;
    if (PackResult failure = writeExtractionBase(&maker->launcherTemplate.bytes, base)) return failure;
  }
  if (!options.programField.empty()) {
    if (PackResult failure = writeProgramField(&maker->launcherTemplate.bytes, options.programField)) return failure;
  }
  // The cache mode's name is checked here; its key, taken from the data, is written when the
  // executable is made.
  if (PackResult failure = checkCacheMode(options.cache, options.resources.version.productName.value_or(""), options.output,
                                          &maker->cache)) {
    return failure;
  }
  // The ones given were read and checked once, by checkLauncherResources; the default ones are
  // read and checked here, so that a damaged install is refused, not written.
  const LauncherResources& resources = options.resources;
  fs::path sources = directory / kResourceSourceDirName;
  maker->resourceInputs.icon = resources.iconBytes;
  maker->resourceInputs.manifest = resources.manifestBytes;
  if (resources.iconBytes.empty()) {
    if (PackResult failure = checkIconFile(sources / kIconFileName, &maker->resourceInputs.icon)) return failure;
  }
  if (resources.manifestBytes.empty()) {
    if (PackResult failure = checkManifestFile(sources / kManifestFileName, &maker->resourceInputs.manifest)) {
      return failure;
    }
  }
  maker->resourceInputs.version = resources.version;
  return std::nullopt;
}

PackResult prepareToolchain(const fs::path& programPath, const LauncherMakerOptions& options, LauncherMaker* maker) {
  if (PackResult failure = findLinkTools(programPath, options.compiler, options.launcherDir, &maker->tools)) {
    return failure;
  }
  maker->resources = options.resources;
  maker->programField = options.programField;
  if (options.resources.isDefault()) return std::nullopt;
  // The resource compiler is needed only for resources other than the default ones.
  maker->tools.windres = findResourceCompiler(maker->tools.compiler, options.windres);
  if (maker->tools.windres.empty()) {
    return refused(options.windres.empty()
                       ? "cannot find x86_64-w64-mingw32-windres beside " + inQuotes(maker->tools.compiler.string()) +
                             ", needed for --icon, --manifest and the version information; install "
                             "binutils-mingw-w64-x86-64 or name it with --windres"
                       : "cannot find the resource compiler " + inQuotes(options.windres));
  }
  return std::nullopt;
}

}  // namespace

PackResult prepareLauncherMaker(const fs::path& programPath, const LauncherMakerOptions& options,
                                LauncherMaker* maker) {
  if (options.subsystem != kWindowsSubsystem && options.subsystem != kConsoleSubsystem) {
    return refused("--subsystem takes '" + std::string(kWindowsSubsystem) + "' or '" + kConsoleSubsystem +
                   "', not " + inQuotes(options.subsystem));
  }
  maker->console = options.subsystem == kConsoleSubsystem;
  if (options.linker == kToolchainLinker) {
    if (!options.splash.image.empty()) return refused("--splash needs the launcher template; leave out --linker toolchain");
    if (options.extractBase) {
      return refused("--extract-base needs the launcher template; leave out --linker toolchain");
    }
    if (options.cache.on) return refused("--cache needs the launcher template; leave out --linker toolchain");
    maker->toolchain = true;
    return prepareToolchain(programPath, options, maker);
  }
  if (options.linker != kTemplateLinker) {
    return refused("--linker takes '" + std::string(kTemplateLinker) + "' or '" + kToolchainLinker + "', not " +
                   inQuotes(options.linker));
  }
  // The image is read and checked before the template is chosen: a splash has its own.
  if (PackResult failure = prepareSplash(options.splash, maker->console, &maker->resourceInputs.splash)) {
    return failure;
  }
  return prepareTemplate(programPath, options, maker);
}

PackResult checkAttachedDataSize(const fs::path& dataFile, uint64_t* size) {
  std::error_code code;
  *size = fs::file_size(dataFile, code);
  if (code) return systemError("cannot read " + inQuotes(dataFile.string()) + ": " + code.message());
  if (*size > kMaxAttachedDataInImage) {
    return refused(inQuotes(dataFile.string()) + " holds " + std::to_string(*size) +
                   " bytes; an executable can carry at most " + std::to_string(kMaxAttachedDataInImage));
  }
  return std::nullopt;
}

PackResult makeLauncher(const LauncherMaker& maker, const fs::path& dataFile, uint64_t dataSize,
                        const fs::path& output) {
  if (!maker.toolchain && maker.cache.on) {
    // The key is the data's own: taken from the file that goes into the executable.
    uint8_t key[kCacheKeySize];
    if (PackResult failure = cacheKeyOfAttachedData(dataFile, dataSize, key)) return failure;
    LauncherTemplate withCache = maker.launcherTemplate;
    if (PackResult failure = writeCacheField(&withCache.bytes, maker.cache, key)) return failure;
    return writeExecutableFromTemplate(withCache, dataFile, dataSize, maker.resourceInputs, output);
  }
  if (!maker.toolchain) {
    return writeExecutableFromTemplate(maker.launcherTemplate, dataFile, dataSize, maker.resourceInputs, output);
  }
  return linkLauncher(maker.tools, dataFile, dataSize, output, maker.resources, maker.console, maker.programField);
}

std::string launcherMakerDescription(const LauncherMaker& maker) {
  if (!maker.toolchain) return "made from the template " + printableHostName(maker.launcherTemplate.path.string());
  return "linked by " + printableHostName(maker.tools.compiler.string()) + " with the launcher library in " +
         printableHostName(maker.tools.launcherDir.string());
}

fs::path launcherDirectoryOf(const LauncherMaker& maker) {
  return maker.toolchain ? maker.tools.launcherDir : maker.launcherTemplate.path.parent_path();
}
