#include "packer/cli/inspect_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "attached/attached_format.h"
#include "packer/host/directory_entries.h"
#include "packer/host/file_identity.h"
#include "packer/inspect/extracted_files.h"
#include "packer/pe/image_signature.h"
#include "packer/host/mapped_file.h"
#include "packer/inspect/stream_verify.h"
#include "packer/inspect/table_reader.h"
#include "packer/names/windows_names.h"

namespace fs = std::filesystem;

namespace {

#define BRAXEL_INSPECT_INPUT                                                                     \
  "FILE is a launcher executable made by 'pack' or 'link' (its attached data is found in its\n" \
  "section .braxel, wherever the linker put it) or raw attached data made by 'write'.\n"

#define BRAXEL_INSPECT_EXIT_CODES                                                                   \
  "Exit codes: 0 done, 1 the input is refused (a fault in FILE, named in one line on standard\n"  \
  "error, or a usage error), 2 system failure (an input or output error).\n"

const char kListUsage[] =
    "usage: braxel-pack list FILE\n"
    "\n"
    "Prints the file table: each file's flags, size and name, in extraction order, then the\n"
    "totals: files, bytes, compressed bytes, ratio, the window size that the zstd frame\n"
    "declares and whether it carries a content checksum. Reads the header, the table and the\n"
    "frame header; decodes nothing ('verify' does). The first line says whether an executable\n"
    "carries an Authenticode signature.\n"
    "\n" BRAXEL_INSPECT_INPUT "\n" BRAXEL_INSPECT_EXIT_CODES;

const char kVerifyUsage[] =
    "usage: braxel-pack verify FILE\n"
    "\n"
    "Checks every rule of the attached data and stops at the first fault: where it is found\n"
    "in an executable, the header, every record of the file table (flags 0 to 7, names of 1\n"
    "to 4,095 UTF-16 units inside the table, the record marked last ending the table, no\n"
    "second strings), names that extract on Windows as written and below the extraction\n"
    "directory, one zstd frame with a window of at most 128 MiB (the launcher's limit) that\n"
    "decodes without error to exactly the sum of the file sizes, matches its content checksum\n"
    "(when it carries one) and ends exactly where the stream ends, and the padding and\n"
    "trailer after it; for a signed executable, that its certificate table ends the file and\n"
    "its checksum still matches. Prints a one-line summary when everything holds, saying\n"
    "whether the executable is signed.\n"
    "\n" BRAXEL_INSPECT_INPUT "\n" BRAXEL_INSPECT_EXIT_CODES;

const char kExtractUsage[] =
    "usage: braxel-pack extract FILE DIR\n"
    "\n"
    "Writes the files of FILE below DIR, as the launcher would below its extraction\n"
    "directory, without running anything. DIR is created if missing (its parent must exist).\n"
    "Everything 'verify' checks is checked first, so a faulty FILE writes nothing; names get\n"
    "the checks of 'write', so nothing lands outside DIR. Links inside DIR are never followed:\n"
    "a link where a directory is needed is refused, and a file replaces whatever entry has its\n"
    "name. Each file appears whole, through a temporary file and a rename.\n"
    "\n" BRAXEL_INSPECT_INPUT "\n" BRAXEL_INSPECT_EXIT_CODES;

int fail(const std::string& file, const PackFailure& failure) {
  std::fprintf(stderr, "braxel-pack: %s: %s\n", quotedHostName(file).c_str(), failure.message.c_str());
  return failure.exitCode();
}

int failUsage(const char* command, const std::string& message) {
  std::fprintf(stderr, "braxel-pack: %s: %s; run 'braxel-pack %s --help' for the options\n", command,
               message.c_str(), command);
  return 1;
}

// Parses FILE (and DIR for extract). Returns -1 to go on, else the exit code.
int parseArguments(const char* command, const char* usage, const std::vector<std::string>& arguments,
                   size_t wanted, std::vector<std::string>* operands) {
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
  }
  for (const std::string& argument : arguments) {
    if (!argument.empty() && argument[0] == '-') return failUsage(command, "unexpected option " + inQuotes(argument));
    operands->push_back(argument);
  }
  if (operands->size() != wanted) {
    return failUsage(command, wanted == 1 ? "needs exactly one FILE" : "needs FILE and DIR");
  }
  return -1;
}

std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string where(const InspectedData& data) {
  if (data.location.executable) {
    return "attached data in section .braxel at file offset " + std::to_string(data.location.offset);
  }
  return "raw attached data";
}

// Reads the signature of an executable; a damaged one is a refusal.
PackResult readSignature(const MappedFile& file, const InspectedData& data, ImageSignature* signature) {
  if (!data.location.executable) return std::nullopt;
  return readImageSignature(file.data(), file.size(), signature);
}

std::string totals(const InspectedData& data, const FrameInfo& frame) {
  return std::to_string(data.entries.size()) + " files, " + std::to_string(data.contentSize) + " bytes, compressed to " +
         std::to_string(data.compressedStreamSize) + " bytes (" + percent(data.compressedStreamSize, data.contentSize) +
         "), window " + std::to_string(frame.windowSize) + " bytes, " +
         (frame.checksum ? "content checksum" : "no content checksum");
}

// Refuses an extraction into directory that would replace input itself (FILE lies in DIR
// under a name of its table): the input would be lost to one of its own files.
PackResult checkExtractionSparesInput(const std::string& input, const std::string& directory,
                                      const InspectedData& data) {
  std::optional<FileIdentity> inputIdentity = identityOf(input);
  if (!inputIdentity) return std::nullopt;
  for (const InspectedEntry& entry : data.entries) {
    std::string name = utf16ToUtf8(entry.name);
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    std::optional<FileIdentity> target = identityOf(std::filesystem::path(directory) / name);
    if (target && *target == *inputIdentity) {
      return refused("extracting it into " + quotedHostName(directory) + " would replace it with its own file " +
                     quotedHostName(printableEntryName(entry.name)) + "; extract into another directory");
    }
  }
  return std::nullopt;
}

// Maps FILE and reads its table, the first steps of every inspecting command.
PackResult readInput(const std::string& input, MappedFile* file, InspectedData* data) {
  if (PackResult failure = file->open(input)) return failure;
  return readAttachedTable(file->data(), file->size(), data);
}

}  // namespace

int runList(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (int code = parseArguments("list", kListUsage, arguments, 1, &operands); code >= 0) return code;
  const std::string& input = operands[0];
  MappedFile file;
  InspectedData data;
  if (PackResult failure = readInput(input, &file, &data)) return fail(input, *failure);
  FrameInfo frame;
  if (PackResult failure = readFrameInfo(file.data(), data, &frame)) return fail(input, *failure);
  ImageSignature signature;
  if (PackResult failure = readSignature(file, data, &signature)) return fail(input, *failure);
  std::printf("%s: %s, %llu bytes%s\n", printableHostName(input).c_str(), where(data).c_str(),
              static_cast<unsigned long long>(data.location.size),
              signature.present ? ("; " + signatureDescription(signature)).c_str() : "");
  std::printf("%5s %12s  %s\n", "flags", "size", "name");
  for (const InspectedEntry& entry : data.entries) {
    std::printf("%5u %12llu  %s\n", entry.flags, static_cast<unsigned long long>(entry.size),
                printableEntryName(entry.name).c_str());
  }
  std::printf("%s\n", totals(data, frame).c_str());
  return 0;
}

int runVerify(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (int code = parseArguments("verify", kVerifyUsage, arguments, 1, &operands); code >= 0) return code;
  const std::string& input = operands[0];
  MappedFile file;
  InspectedData data;
  if (PackResult failure = readInput(input, &file, &data)) return fail(input, *failure);
  if (PackResult failure = verifyAttachedData(file.data(), data)) return fail(input, *failure);
  FrameInfo frame;
  if (PackResult failure = readFrameInfo(file.data(), data, &frame)) return fail(input, *failure);
  ImageSignature signature;
  if (PackResult failure = readSignature(file, data, &signature)) return fail(input, *failure);
  std::printf("%s: ok: %s; %s%s\n", printableHostName(input).c_str(), where(data).c_str(), totals(data, frame).c_str(),
              signature.present ? ("; " + signatureDescription(signature)).c_str() : "");
  return 0;
}

int runExtract(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (int code = parseArguments("extract", kExtractUsage, arguments, 2, &operands); code >= 0) return code;
  const std::string& input = operands[0];
  const std::string& directory = operands[1];
  MappedFile file;
  InspectedData data;
  if (PackResult failure = readInput(input, &file, &data)) return fail(input, *failure);
  // Everything is checked before DIR is created, so a faulty input leaves no trace.
  if (PackResult failure = verifyAttachedData(file.data(), data)) return fail(input, *failure);
  if (PackResult failure = checkExtractionSparesInput(input, directory, data)) return fail(input, *failure);
  std::string shownDirectory = printableHostName(directory);
  EntryResult created = createDirectoryPath(directory);
  if (created && created->kind != EntryFailure::Exists) {
    if (created->kind == EntryFailure::Missing) {
      return fail(input, refused("cannot create " + inQuotes(shownDirectory) + ": its parent directory does not exist"));
    }
    return fail(input, systemError("cannot create " + inQuotes(shownDirectory) + ": " + created->systemText));
  }
  UniqueFd root;
  if (EntryResult failure = openDirectoryPath(directory, &root)) {
    if (failure->kind == EntryFailure::NotADirectory) {
      return fail(input, refused(inQuotes(shownDirectory) + " is not a directory"));
    }
    return fail(input, systemError("cannot open " + inQuotes(shownDirectory) + ": " + failure->systemText));
  }
  if (PackResult failure = writeVerifiedFiles(file.data(), data, root, shownDirectory)) {
    return fail(input, *failure);
  }
  std::printf("%s: extracted %zu files, %llu bytes into %s\n", printableHostName(input).c_str(), data.entries.size(),
              static_cast<unsigned long long>(data.contentSize), shownDirectory.c_str());
  return 0;
}
