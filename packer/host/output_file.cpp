// What output_file.h does the same on every host: checking the destination, and the steps of
// a pending output on the entries of its open directory.
#include "packer/host/output_file.h"

#include <cctype>
#include <random>
#include <vector>

#include "packer/host/directory_entries.h"
#include "packer/host/file_io.h"

namespace fs = std::filesystem;

namespace {

// How many random names are tried, each taken already, before the creation fails.
constexpr int kTemporaryNameAttempts = 100;

// Six random letters and digits, for a temporary name.
std::string temporaryNameSuffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 random(temporaryNameSeed());
  std::string suffix;
  for (int i = 0; i < 6; i++) suffix.push_back(kLetters[random() % (sizeof kLetters - 1)]);
  return suffix;
}

// Whether name is what PendingOutput::create and WorkDirectory::create name for destination
// (".NAME.XXXXXX"), or what a pending output for such a temporary file names (the attached
// data of 'pack': "..NAME.XXXXXX.XXXXXX").
bool isTemporaryNameOf(const std::string& name, const std::string& destination) {
  auto isSuffix = [](const std::string& text, size_t at) {
    if (text.size() != at + 6) return false;
    for (size_t i = at; i < text.size(); i++) {
      if (!std::isalnum(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
  };
  const std::string own = "." + destination + ".";
  if (name.compare(0, own.size(), own) == 0 && isSuffix(name, own.size())) return true;
  const std::string nested = "." + own;
  return name.compare(0, nested.size(), nested) == 0 && name.size() == nested.size() + 13 &&
         isSuffix(name.substr(0, nested.size() + 6), nested.size()) && name[nested.size() + 6] == '.' &&
         isSuffix(name, nested.size() + 7);
}

// Removes what runs that ended left for destination in directory (open as entries): its
// temporary files, and its work directories with the files in them. Never follows a link.
void removeLeftoversOf(const fs::path& directoryPath, const UniqueFd& directory, const std::string& destination) {
  UniqueFd listed;
  std::vector<std::string> names;
  if (openDirectoryPath(directoryPath, &listed) || listEntries(listed, &names)) return;
  for (const std::string& name : names) {
    if (!isTemporaryNameOf(name, destination)) continue;
    EntryStatus status;
    if (inspectEntry(directory, name, &status)) continue;
    if (status.kind == EntryStatus::File || status.kind == EntryStatus::Link) {
      removeEntry(directory, name);  // a link itself, never what it leads to
    } else if (status.kind == EntryStatus::Directory) {
      std::error_code ignored;
      fs::remove_all(directoryPath / fs::u8path(name), ignored);  // removes links, never follows them
    }
  }
}

}  // namespace

fs::path outputDirectoryOf(const fs::path& destination) {
  return destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
}

PackResult checkOutputDestination(const fs::path& destination) {
  std::error_code code;
  if (fs::is_directory(destination, code)) {
    return refused(inQuotes(destination.string()) + " is a directory; name the output file with -o");
  }
  fs::path directory = outputDirectoryOf(destination);
  if (!fs::is_directory(directory, code)) {
    return refused("the output directory " + inQuotes(directory.string()) + " does not exist; create it first");
  }
  return std::nullopt;
}

PendingOutput::~PendingOutput() {
  if (!temporary_.empty() && !committed_) {
    file_.reset();
    removeEntry(directory_, temporary_);
  }
  untrackTemporaryFile(trackingSlot_);
}

PackResult PendingOutput::createTemporary(const std::string& prefix) {
  for (int attempt = 0;; attempt++) {
    std::string name = prefix + temporaryNameSuffix();
    PackResult failure = createNewFile(directory_, name, &file_);
    if (!failure) {
      temporary_ = name;
      return std::nullopt;
    }
    if (failure->cause != SystemCause::Exists || attempt + 1 >= kTemporaryNameAttempts) return failure;
  }
}

PackResult PendingOutput::create(const fs::path& destination) {
  if (PackResult failure = checkOutputDestination(destination)) return failure;
  fs::path directory = outputDirectoryOf(destination);
  name_ = destination.filename().string();
  PackResult failure = openDirectoryForEntries(directory, &directory_);
  if (!failure) claimOutputDirectory(directory, [&] { removeLeftoversOf(directory, directory_, name_); });
  if (!failure) failure = createTemporary("." + name_ + ".");
  if (failure) return systemError("cannot create a file in " + inQuotes(directory.string()) + ": " + failure->message);
  temporaryPath_ = directory / fs::u8path(temporary_);
  shownTemporary_ = temporaryPath_.string();
  shownDestination_ = destination.string();
  trackingSlot_ = trackTemporaryFile(temporaryPath_, false);
  return std::nullopt;
}

PackResult PendingOutput::createIn(UniqueFd directory, const std::string& name, const std::string& shown) {
  directory_ = std::move(directory);
  name_ = name;
  shownTemporary_ = shown;
  shownDestination_ = shown;
  durable_ = false;
  if (PackResult failure = createTemporary(".braxel-extract-")) {
    return systemError("cannot create a file beside " + inQuotes(shown) + ": " + failure->message);
  }
  return std::nullopt;
}

const fs::path& PendingOutput::temporaryPath() {
  file_.reset();
  return temporaryPath_;
}

PackResult PendingOutput::write(std::string_view bytes) {
  if (PackResult failure = writeAll(file_, bytes)) {
    return systemError("cannot write " + inQuotes(shownTemporary_) + ": " + failure->message);
  }
  return std::nullopt;
}

PackResult PendingOutput::writeAt(uint64_t offset, std::string_view bytes) {
  if (PackResult failure = writeAllAt(file_, offset, bytes)) {
    return systemError("cannot write " + inQuotes(shownTemporary_) + ": " + failure->message);
  }
  return std::nullopt;
}

PackResult PendingOutput::commit(bool executable) {
  if (file_.valid()) {
    PackResult failure = finishFile(file_, executable, durable_);
    if (!failure) failure = closeFile(&file_);
    if (failure) return systemError("cannot finish " + inQuotes(shownTemporary_) + ": " + failure->message);
  }
  return renameIntoPlace();
}

PackResult PendingOutput::commitProgramOutput() {
  file_.reset();
  if (PackResult failure = finishProgramOutput(directory_, temporary_)) {
    return systemError("cannot finish " + inQuotes(shownTemporary_) + ": " + failure->message);
  }
  return renameIntoPlace();
}

PackResult PendingOutput::renameIntoPlace() {
  if (PackResult failure = renameEntry(directory_, temporary_, name_)) {
    return systemError("cannot write " + inQuotes(shownDestination_) + ": " + failure->message, failure->cause);
  }
  committed_ = true;
  untrackTemporaryFile(trackingSlot_);
  trackingSlot_ = -1;
  return std::nullopt;
}

PackResult WorkDirectory::create(const fs::path& destination) {
  fs::path directory = outputDirectoryOf(destination);
  for (int attempt = 0;; attempt++) {
    fs::path name = directory / fs::u8path("." + destination.filename().string() + "." + temporaryNameSuffix());
    PackResult failure = createWorkDirectory(name);
    if (!failure) {
      path_ = name;
      trackingSlot_ = trackTemporaryFile(path_, true);
      return std::nullopt;
    }
    if (failure->cause != SystemCause::Exists || attempt + 1 >= kTemporaryNameAttempts) {
      return systemError("cannot create a work directory in " + inQuotes(directory.string()) + ": " + failure->message);
    }
  }
}

WorkDirectory::~WorkDirectory() {
  if (!path_.empty()) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  untrackTemporaryFile(trackingSlot_);
}
