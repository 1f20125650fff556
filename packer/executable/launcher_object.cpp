#include "packer/executable/launcher_object.h"

#include "packer/host/host_program.h"
#include "packer/executable/launcher_directory.h"
#include "packer/host/output_file.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

static void putLittleEndian(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) {
    out->push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
  }
}

PackResult writeAttachedDataObject(const fs::path& dataFile, const fs::path& objectFile) {
  std::error_code code;
  uint64_t dataSize = fs::file_size(dataFile, code);
  if (code) return systemError("cannot read " + inQuotes(dataFile.string()) + ": " + code.message());
  if (dataSize > kMaxAttachedDataInImage) {
    return systemError(inQuotes(dataFile.string()) + " holds " + std::to_string(dataSize) +
                       " bytes; an executable can carry at most " + std::to_string(kMaxAttachedDataInImage));
  }
  std::ifstream in(dataFile, std::ios::binary);
  if (!in) return systemError("cannot open " + inQuotes(dataFile.string()));

  const uint32_t fileHeaderSize = 20;
  const uint32_t sectionHeaderSize = 40;
  const uint64_t rawSize = kAttachedSectionDataOffset + dataSize;
  const uint64_t symbolTableOffset = fileHeaderSize + sectionHeaderSize + rawSize;
  const char* dataSymbol = "braxelAttachedData";
  const char* sizeSymbol = "braxelAttachedDataSize";

  std::vector<uint8_t> head;
  putLittleEndian(&head, 0x8664, 2);              // machine: x86-64
  putLittleEndian(&head, 1, 2);                   // one section
  putLittleEndian(&head, 0, 4);                   // no time stamp: the same input gives the same bytes
  putLittleEndian(&head, symbolTableOffset, 4);
  putLittleEndian(&head, 2, 4);                   // two symbols
  putLittleEndian(&head, 0, 2);                   // no optional header
  putLittleEndian(&head, 0, 2);                   // no characteristics
  char name[8] = {};
  std::memcpy(name, kAttachedSectionName, sizeof(kAttachedSectionName) - 1);
  head.insert(head.end(), name, name + 8);
  putLittleEndian(&head, 0, 4);                   // virtual size: 0 in objects
  putLittleEndian(&head, 0, 4);                   // virtual address
  putLittleEndian(&head, rawSize, 4);
  putLittleEndian(&head, fileHeaderSize + sectionHeaderSize, 4);
  putLittleEndian(&head, 0, 4);                   // no relocations
  putLittleEndian(&head, 0, 4);                   // no line numbers
  putLittleEndian(&head, 0, 2);
  putLittleEndian(&head, 0, 2);
  // Initialized data, readable, 16-byte aligned; never writable or executable.
  putLittleEndian(&head, 0x00000040u | 0x40000000u | 0x00500000u, 4);
  putLittleEndian(&head, dataSize, 8);            // braxelAttachedDataSize
  putLittleEndian(&head, 0, 8);

  std::vector<uint8_t> tail;
  const uint32_t sizeNameOffset = 4;
  const uint32_t dataNameOffset = sizeNameOffset + static_cast<uint32_t>(std::strlen(sizeSymbol)) + 1;
  auto putSymbol = [&tail](uint32_t nameOffset, uint32_t value) {
    putLittleEndian(&tail, 0, 4);                 // long name: in the string table
    putLittleEndian(&tail, nameOffset, 4);
    putLittleEndian(&tail, value, 4);             // offset within the section
    putLittleEndian(&tail, 1, 2);                 // section 1
    putLittleEndian(&tail, 0, 2);                 // type: data
    tail.push_back(2);                            // storage class: external
    tail.push_back(0);                            // no auxiliary records
  };
  putSymbol(sizeNameOffset, 0);
  putSymbol(dataNameOffset, static_cast<uint32_t>(kAttachedSectionDataOffset));
  uint32_t stringTableSize = dataNameOffset + static_cast<uint32_t>(std::strlen(dataSymbol)) + 1;
  putLittleEndian(&tail, stringTableSize, 4);
  tail.insert(tail.end(), sizeSymbol, sizeSymbol + std::strlen(sizeSymbol) + 1);
  tail.insert(tail.end(), dataSymbol, dataSymbol + std::strlen(dataSymbol) + 1);

  std::ofstream out(objectFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<char> chunk(1 << 20);
  uint64_t copied = 0;
  while (copied < dataSize) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), dataSize - copied));
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    if (in.gcount() != static_cast<std::streamsize>(want)) {
      return systemError(inQuotes(dataFile.string()) + " changed while it was read");
    }
    out.write(chunk.data(), static_cast<std::streamsize>(want));
    copied += want;
  }
  out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  out.close();
  if (!out) return systemError("cannot write " + inQuotes(objectFile.string()));
  return std::nullopt;
}

static bool hasLauncherLibrary(const fs::path& directory) {
  return fs::is_regular_file(directory / "libbraxel_launcher.a") &&
         fs::is_regular_file(directory / "libbraxel_zstd.a") &&
         fs::is_regular_file(directory / kDefaultResourceObjectName);
}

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

PackResult linkLauncher(const LinkTools& tools, const fs::path& dataFile, const fs::path& output,
                        const LauncherResources& resources, bool console) {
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
  if (!failure) failure = writeAttachedDataObject(dataFile, object);
  if (!failure) {
    failure = runProgram({}, {tools.compiler.string(), "-municode", console ? "-mconsole" : "-mwindows", "-static", "-s",
                              "-Wl,--no-insert-timestamp", "-Wl,--file-alignment=0x1000", "-o",
                              executable.temporaryPath().string(), object.string(), resourceObject.string(),
                              "-L" + tools.launcherDir.string(), "-lbraxel_launcher", "-lbraxel_zstd"},
                         "failed while linking the launcher");
  }
  if (failure) return failure;
  return executable.commitProgramOutput();
}
