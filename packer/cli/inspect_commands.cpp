#include "packer/cli/inspect_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "packer/cli/help_texts.h"
#include "packer/cli/messages.h"
#include "packer/cli/options.h"
#include "packer/host/directory_entries.h"
#include "packer/host/file_identity.h"
#include "packer/executable/cache_mode.h"
#include "packer/executable/splash.h"
#include "packer/host/mapped_file.h"
#include "packer/inspect/extracted_files.h"
#include "packer/inspect/program_field_reader.h"
#include "packer/inspect/stream_verify.h"
#include "packer/inspect/table_reader.h"
#include "packer/pe/image_digest.h"
#include "packer/pe/image_signature.h"
#include "packer/utf.h"

namespace {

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

// What 'verify' checks and 'extract' checks first, beyond the table: the whole stream, the
// signature's shape, the image digest record, and the digest a signature holds.
struct VerifiedInput {
  FrameInfo frame;
  ImageSignature signature;
  ImageDigestCheck digests;
};

PackResult verifyInput(const MappedFile& file, const InspectedData& data, VerifiedInput* verified) {
  if (PackResult failure = verifyAttachedData(file.data(), data)) return failure;
  if (PackResult failure = readFrameInfo(file.data(), data, &verified->frame)) return failure;
  if (PackResult failure = readSignature(file, data, &verified->signature)) return failure;
  if (!data.location.executable) return std::nullopt;
  return checkImageDigests(file.data(), file.size(), data.location.offset + data.location.size,
                           data.location.sectionEnd, verified->signature.present ? verified->signature.offset : 0,
                           &verified->digests);
}

// What verify says of the image beyond the attached data: its digest and its signature.
std::string imageDescription(const VerifiedInput& verified) {
  std::string text = verified.digests.recorded ? "; image digest matches"
                                               : "; no image digest (made by an earlier braxel-pack)";
  if (!verified.signature.present) return text;
  text += "; " + signatureDescription(verified.signature);
  if (verified.digests.signedDigestChecked) return text + ", its digest matches the image";
  return text + ", its " + verified.digests.signedAlgorithm + " digest not checked";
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
      return refused("extracting it into " + inQuotes(directory) + " would replace it with its own file " +
                     inQuotes(printableEntryName(entry.name)) + "; extract into another directory");
    }
  }
  return std::nullopt;
}

// What 'pack --run' of earlier versions packed beside the program: a runner DLL as the main
// module, and a file naming the program for it. Their executables still run (they carry their
// runner); extract leaves the two out so that the directory packs again with --run.
#define BRAXEL_RUNNER_FILE_NAME "braxel-onefile-runner.dll"
#define BRAXEL_RUNNER_TARGET_FILE_NAME "braxel-onefile-runner.target"

// The entries that 'pack --run' of earlier versions added itself, marked: the runner as the main module and, at the
// top, the file that names the program; none when the main module is not the runner. Left out
// of an extraction, they let 'pack --run' take the directory again.
std::vector<bool> entriesPackRunAdds(const InspectedData& data) {
  std::vector<bool> added(data.entries.size(), false);
  const std::u16string runner = u"" BRAXEL_RUNNER_FILE_NAME, target = u"" BRAXEL_RUNNER_TARGET_FILE_NAME;
  if (data.entries.empty() || data.entries.front().name != runner) return added;
  added.front() = true;
  for (size_t index = 1; index < data.entries.size(); index++) {
    if (data.entries[index].name == target) added[index] = true;
  }
  return added;
}

// The program that the target file's bytes (UTF-16LE) name, with '/' separators, printable.
std::string programOfTargetFile(const std::string& bytes) {
  std::u16string name;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    name.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  std::replace(name.begin(), name.end(), u'\\', u'/');
  return printableEntryName(name);
}

// Maps FILE and reads its table, the first steps of every inspecting command.
PackResult readInput(const std::string& input, MappedFile* file, InspectedData* data) {
  if (PackResult failure = file->open(input)) return failure;
  return readAttachedTable(file->data(), file->size(), data);
}

}  // namespace

int runList(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (int code = parseOperands("list", kListUsage, arguments, 1, &operands); code >= 0) return code;
  const std::string& input = operands[0];
  MappedFile file;
  InspectedData data;
  if (PackResult failure = readInput(input, &file, &data)) return reportAbout(input, *failure);
  FrameInfo frame;
  if (PackResult failure = readFrameInfo(file.data(), data, &frame)) return reportAbout(input, *failure);
  ImageSignature signature;
  if (PackResult failure = readSignature(file, data, &signature)) return reportAbout(input, *failure);
  std::vector<ProgramFieldRecord> program;
  if (data.location.executable) {
    if (PackResult failure = readProgramField(file.data(), file.size(), data.location.offset, data.location.size, &program)) {
      return reportAbout(input, *failure);
    }
  }
  std::printf("%s: %s, %llu bytes%s\n", printableHostName(input).c_str(), where(data).c_str(),
              static_cast<unsigned long long>(data.location.size),
              signature.present ? ("; " + signatureDescription(signature)).c_str() : "");
  for (const ProgramFieldRecord& record : program) std::printf("%s\n", programFieldLine(record).c_str());
  std::printf("%5s %12s  %s\n", "flags", "size", "name");
  for (const InspectedEntry& entry : data.entries) {
    std::printf("%5u %12llu  %s\n", entry.flags, static_cast<unsigned long long>(entry.size),
                printableEntryName(entry.name).c_str());
  }
  std::printf("%s\n", totals(data, frame).c_str());
  // Only the image before the attached data holds the field: the data may hold anything.
  CacheFieldContents cache = data.location.executable ? readCacheField(file.data(), data.location.offset)
                                                      : CacheFieldContents{};
  if (cache.found && (cache.flags & kCacheFlagOn) != 0) {
    std::printf("cache mode: <base>\\%s\\%s, checked by %s at each start\n",
                printableEntryName(cache.name).c_str(), cacheKeyText(cache.key).c_str(),
                (cache.flags & kCacheFlagContentsCheck) != 0 ? "contents" : "listing");
  }
  SplashContents splash = data.location.executable ? readSplashOfImage(file.data(), file.size()) : SplashContents{};
  if (splash.found) {
    std::printf("splash: %u x %u pixels, %llu bytes stored, shown for at most %u s\n", splash.width, splash.height,
                static_cast<unsigned long long>(splash.storedSize), splash.timeout);
  }
  return 0;
}

int runVerify(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (int code = parseOperands("verify", kVerifyUsage, arguments, 1, &operands); code >= 0) return code;
  const std::string& input = operands[0];
  MappedFile file;
  InspectedData data;
  if (PackResult failure = readInput(input, &file, &data)) return reportAbout(input, *failure);
  VerifiedInput verified;
  if (PackResult failure = verifyInput(file, data, &verified)) return reportAbout(input, *failure);
  std::printf("%s: ok: %s; %s%s\n", printableHostName(input).c_str(), where(data).c_str(),
              totals(data, verified.frame).c_str(), data.location.executable ? imageDescription(verified).c_str() : "");
  return 0;
}

int runExtract(const std::vector<std::string>& arguments) {
  std::vector<std::string> operands;
  if (int code = parseOperands("extract", kExtractUsage, arguments, 2, &operands); code >= 0) return code;
  const std::string& input = operands[0];
  const std::string& directory = operands[1];
  MappedFile file;
  InspectedData data;
  if (PackResult failure = readInput(input, &file, &data)) return reportAbout(input, *failure);
  // Everything verify checks is checked before DIR is created, so a faulty input leaves no
  // trace.
  VerifiedInput verified;
  if (PackResult failure = verifyInput(file, data, &verified)) return reportAbout(input, *failure);
  if (PackResult failure = checkExtractionSparesInput(input, directory, data)) return reportAbout(input, *failure);
  std::string shownDirectory = printableHostName(directory);
  PackResult created = createDirectoryPath(directory);
  if (created && created->cause != SystemCause::Exists) {
    if (created->cause == SystemCause::Missing) {
      return reportAbout(input,
                         refused("cannot create " + inQuotes(shownDirectory) + ": its parent directory does not exist"));
    }
    return reportAbout(input, systemError("cannot create " + inQuotes(shownDirectory) + ": " + created->message));
  }
  UniqueFd root;
  if (PackResult failure = openDirectoryPath(directory, &root)) {
    if (failure->cause == SystemCause::NotADirectory) {
      return reportAbout(input, refused(inQuotes(shownDirectory) + " is not a directory"));
    }
    return reportAbout(input, systemError("cannot open " + inQuotes(shownDirectory) + ": " + failure->message));
  }
  // What 'pack --run' adds is left out, so that the directory packs again as it came.
  const std::vector<bool> leaveOut = entriesPackRunAdds(data);
  std::vector<std::string> leftOut;
  if (PackResult failure = writeVerifiedFiles(file.data(), data, root, shownDirectory, kLauncherWindowLimit, &leaveOut,
                                              &leftOut)) {
    return reportAbout(input, *failure);
  }
  size_t files = 0;
  uint64_t bytes = 0;
  std::string program;
  for (size_t index = 0; index < data.entries.size(); index++) {
    if (!leaveOut[index]) {
      files++;
      bytes += data.entries[index].size;
    } else if (index > 0) {
      program = programOfTargetFile(leftOut[index]);
    }
  }
  if (!leaveOut.empty() && leaveOut.front()) {
    printNote("left out " BRAXEL_RUNNER_FILE_NAME " and " BRAXEL_RUNNER_TARGET_FILE_NAME
              ", which 'pack --run' adds itself; pack the directory again with --run " + inQuotes(program));
  }
  std::printf("%s: extracted %zu files, %llu bytes into %s\n", printableHostName(input).c_str(), files,
              static_cast<unsigned long long>(bytes), shownDirectory.c_str());
  return 0;
}
