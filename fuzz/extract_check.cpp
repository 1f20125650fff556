#include "fuzz/extract_check.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "packer/inspect/extracted_files.h"
#include "packer/inspect/table_reader.h"
#include "packer/host/unique_fd.h"
#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

const char kVictimContents[] = "outside the target directory: must never change";

[[noreturn]] void failCheck(const std::string& what) {
  std::fprintf(stderr, "extract check failed: %s\n", what.c_str());
  abort();
}

// One work directory per fuzzing process: root/target is extracted into, root/outside holds
// the file that links planted in target point at.
const fs::path& workRoot() {
  // Never destroyed, so that the exit handler can still use it.
  static const fs::path* root = [] {
    std::string pattern = (fs::temp_directory_path() / "braxel-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) failCheck("cannot create a work directory");
    return new fs::path(pattern.c_str());
  }();
  // Removed when the run ends normally; after a failed check it stays for a look.
  static bool removeAtExit = atexit([] {
    std::error_code ignored;
    fs::remove_all(*root, ignored);
  }) == 0;
  (void)removeAtExit;
  return *root;
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void extractAndCheck(const uint8_t* data, size_t size, bool plantLinks) {
  const fs::path& root = workRoot();
  fs::path target = root / "target", outside = root / "outside";
  std::error_code ignored;
  fs::remove_all(target, ignored);
  fs::remove_all(outside, ignored);
  fs::create_directories(target);
  fs::create_directories(outside);
  { std::ofstream(outside / "victim") << kVictimContents; }
  if (plantLinks) {
    // Where the seed corpus's names go: a directory and a file.
    fs::create_directory_symlink(outside, target / "lib");
    fs::create_symlink(outside / "victim", target / "main.dll");
  }

  InspectedData inspected;
  PackResult failure = readAttachedTable(data, size, &inspected);
  if (!failure) {
    UniqueFd fd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) failCheck("cannot open the target directory");
    failure = extractAttachedData(data, inspected, fd, target.string(), kFuzzWindowLimit);
  }

  // Nothing outside: the work directory holds target and outside, outside holds the victim
  // alone, unchanged.
  std::set<std::string> rootEntries, outsideEntries;
  for (const auto& entry : fs::directory_iterator(root)) rootEntries.insert(entry.path().filename());
  for (const auto& entry : fs::directory_iterator(outside)) outsideEntries.insert(entry.path().filename());
  if (rootEntries != std::set<std::string>{"outside", "target"}) failCheck("an entry appeared beside the target");
  if (outsideEntries != std::set<std::string>{"victim"}) failCheck("an entry appeared through a link");
  if (contentsOf(outside / "victim") != kVictimContents) failCheck("a file outside the target changed");

  if (failure) {
    if (failure->kind != PackFailure::Refused) failCheck("a system failure: " + failure->message);
    return;
  }
  // Success: each entry is a regular file of its size, reached without any link.
  for (const InspectedEntry& entry : inspected.entries) {
    std::string name = utf16ToUtf8(entry.name);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    fs::path path = target / name;
    fs::path walked = target;
    for (const fs::path& component : fs::path(name)) {
      walked /= component;
      if (fs::is_symlink(walked)) failCheck("extracted through a link: " + name);
    }
    if (!fs::is_regular_file(path) || fs::file_size(path) != entry.size) failCheck("wrong file: " + name);
  }
}
