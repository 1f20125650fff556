#include "tests/support/packer_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/launcher_builder.h"

namespace fs = std::filesystem;

ProcessResult runBraxelPack(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  ProcessOptions options;
  options.timeoutSeconds = 0;  // a large application at a high level takes its time
  for (const std::string& assignment : environment) {
    size_t equals = assignment.find('=');
    options.environment[assignment.substr(0, equals)] =
        equals == std::string::npos ? std::string() : assignment.substr(equals + 1);
  }
  std::vector<std::string> command = {BRAXEL_PACK_EXECUTABLE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runHostProgram(command, options);
}

void writeTreeFile(const fs::path& root, const std::string& relative, std::string_view bytes) {
  fs::path path = root / relative;
  fs::create_directories(path.parent_path());
  writeFileBytes(path, bytes);
}

void writeSlowToCompressApp(const fs::path& app, const fs::path& directory) {
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  // Bytes with no pattern for zstd to find: 48 MiB of them take seconds at level 22.
  std::string bytes(48 << 20, '\0');
  uint32_t state = 1;
  // A linear congruential generator with a fixed start, so the bytes are the same on each run. The
  // top byte is taken because the lowest byte of such a generator repeats after at most 256 steps.
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
  writeTreeFile(app, "data.bin", bytes);
}

fs::path buildFixtureImage(const fs::path& directory, FixtureImage kind) {
  const char* names[] = {"main.dll", "ordinal2.dll", "noexports.dll", "program.exe", "x86.dll", "arm64.dll"};
  fs::path image = directory / "fixtures" / names[static_cast<int>(kind)];
  if (fs::exists(image)) return image;
  fs::create_directories(image.parent_path());
  if (kind == FixtureImage::X86Dll || kind == FixtureImage::Arm64Dll) {
    std::string bytes = readFileBytes(buildFixtureImage(directory, FixtureImage::MainDll));
    uint32_t peOffset = static_cast<uint8_t>(bytes[0x3C]) | static_cast<uint8_t>(bytes[0x3D]) << 8;
    uint16_t machine = kind == FixtureImage::X86Dll ? 0x014C : 0xAA64;
    bytes[peOffset + 4] = static_cast<char>(machine & 0xFF);
    bytes[peOffset + 5] = static_cast<char>(machine >> 8);
    writeFileBytes(image, bytes);
    return image;
  }
  fs::path source = image.parent_path() / (image.stem().string() + ".cpp");
  fs::path definitions = image.parent_path() / (image.stem().string() + ".def");
  std::vector<std::string> command = {BRAXEL_CROSS_COMPILER, "-O1", "-s", "-o", image.string(),
                                      source.string()};
  if (kind == FixtureImage::Executable) {
    writeFileBytes(source, "int main() { return 0; }\n");
  } else {
    writeFileBytes(source,
                   "extern \"C\" int entry(int argc, wchar_t** argv, const wchar_t* path) {\n"
                   "  return argc + (argv != nullptr) + (path != nullptr);\n"
                   "}\n");
    const char* exports = kind == FixtureImage::MainDll          ? "EXPORTS\n  entry @1 NONAME\n"
                          : kind == FixtureImage::OrdinalTwoOnly ? "EXPORTS\n  entry @2 NONAME\n"
                                                                 : "";
    writeFileBytes(definitions, std::string("LIBRARY ") + image.stem().string() + "\n" + exports);
    command.insert(command.begin() + 1, "-shared");
    if (kind == FixtureImage::NoExports) {
      command.push_back("-Wl,--exclude-all-symbols");  // else the linker exports every symbol
    } else {
      command.push_back(definitions.string());
    }
  }
  ProcessOptions options;
  options.timeoutSeconds = 0;  // the cross compiler on a loaded machine
  ProcessResult compiled = runHostProgram(command, options);
  if (compiled.exitCode != 0 || !fs::exists(image)) {
    ADD_FAILURE() << "cannot build fixture " << image << ": " << compiled.standardError;
  }
  return image;
}

std::string createDeepFile(const fs::path& root, size_t units, std::string_view content) {
  std::vector<std::string> components;
  size_t remaining = units;
  // For 450 units this makes two directories of 199 characters and a file name of 50: 199 + 1 +
  // 199 + 1 + 50 = 450. The strict comparison leaves at least one character for the file name;
  // exactly 200 units give a single name of 200.
  while (remaining > 200) {
    components.push_back(std::string(199, 'd'));
    remaining -= 200;  // the component and its separator
  }
  components.push_back(std::string(remaining, 'f'));
  fs::create_directories(root);
  // The walk holds a descriptor of the directory reached so far and names one component at a time
  // relative to it, so no call sees a path near the limit.
  int at = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string relative;
  for (size_t i = 0; i < components.size(); i++) {
    const std::string& component = components[i];
    relative += (i == 0 ? "" : "/") + component;
    int next;
    if (i + 1 < components.size()) {
      // The result is not looked at: a directory that exists already is fine, and any other
      // failure shows when the directory is opened next.
      mkdirat(at, component.c_str(), 0755);
      next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY);
    } else {
      next = openat(at, component.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (next >= 0 && write(next, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        ADD_FAILURE() << "cannot write the deep file";
      }
    }
    // The parent is no longer needed once the next level is open. Closing it before the check also
    // leaves nothing open on the early return.
    close(at);
    if (next < 0) {
      ADD_FAILURE() << "cannot create " << component << " below " << root;
      return relative;
    }
    at = next;
  }
  close(at);
  return relative;
}

// The path is put between single quotes for the shell, so it must not contain one itself.
void removeDeepTree(const fs::path& path) {
  // GNU rm walks with openat and so removes trees of any depth.
  std::string command = "rm -rf -- '" + path.string() + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "cannot remove " << path;
  }
}

bool hasEntryStartingWith(const fs::path& directory, const std::string& prefix) {
  std::error_code code;
  // With the error code given, a directory that cannot be opened yields an empty range, and the
  // answer is false instead of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, code)) {
    // A search that may start only at position 0 compares just the beginning of the name.
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void expectRefusedWithoutOutput(const fs::path& directory, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& messageParts, const PackerRun& run) {
  fs::path fresh = directory / "fresh.out";
  fs::path existing = directory / "existing.out";
  writeFileBytes(existing, kPreviousContents);
  for (const fs::path& output : {fresh, existing}) {
    std::vector<std::string> command = arguments;
    command.insert(command.end(), {"-o", output.string()});
    ProcessResult result = run ? run(command) : runBraxelPack(command);
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError.rfind("braxel-pack: ", 0), 0u) << result.standardError;
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1)
        << "one line: " << result.standardError;
    for (const std::string& part : messageParts) {
      // A part with a line break at its end must equal the whole of standard error, prefix
      // included; other parts may stand anywhere in it.
      if (!part.empty() && part.back() == '\n') {
        EXPECT_EQ(result.standardError, part);
        continue;
      }
      EXPECT_NE(result.standardError.find(part), std::string::npos)
          << "missing '" << part << "' in: " << result.standardError;
    }
  }
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(readFileBytes(existing), kPreviousContents);
  // Looks for temporary files named after the output with a dot in front, which a refused run
  // could have left behind.
  EXPECT_FALSE(hasEntryStartingWith(directory, ".fresh.out"));
  EXPECT_FALSE(hasEntryStartingWith(directory, ".existing.out"));
}
