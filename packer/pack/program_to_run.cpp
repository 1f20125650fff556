#include "packer/pack/program_to_run.h"

#include <algorithm>
#include <string_view>

#include "packer/host/no_follow_open.h"
#include "packer/host/unique_fd.h"
#include "packer/names/windows_names.h"
#include "packer/utf.h"
#include "spec/program_field.h"

namespace fs = std::filesystem;

namespace {

constexpr std::u16string_view kPlaceholders[] = {u"{DIR}", u"{EXE}", u"{EXE_DIR}", u"{{", u"}}"};

// Refuses a brace in text (the value of option) that is not one of kPlaceholders.
PackResult checkPlaceholders(const std::string& shown, const std::u16string& text) {
  for (size_t at = 0; at < text.size(); at++) {
    if (text[at] != u'{' && text[at] != u'}') continue;
    std::u16string_view rest(text.data() + at, text.size() - at);
    auto known = std::find_if(std::begin(kPlaceholders), std::end(kPlaceholders),
                              [&](std::u16string_view placeholder) { return rest.substr(0, placeholder.size()) == placeholder; });
    if (known != std::end(kPlaceholders)) {
      at += known->size() - 1;
      continue;
    }
    size_t end = text.find(u'}', at);
    std::string what = text[at] == u'{' && end != std::u16string::npos
                           ? "uses the placeholder " + printableHostName(utf16ToUtf8(text.substr(at, end - at + 1)))
                           : std::string("has a lone '") + static_cast<char>(text[at]) + "'";
    return refused(shown + " " + what + "; the program's arguments and variables may use {DIR}, {EXE} and "
                   "{EXE_DIR}, and '{{' or '}}' for a brace");
  }
  return std::nullopt;
}

void appendRecord(std::u16string* records, char16_t kind, const std::u16string& text) {
  records->push_back(kind);
  *records += text;
  records->push_back(u'\0');
}

PackResult encodeVariable(const ProgramVariable& variable, std::u16string* records) {
  const std::string shown = (variable.prepend ? "--env-prepend " : "--env ") + inQuotes(variable.assignment);
  std::u16string text;
  if (!utf8ToUtf16(variable.assignment, &text)) return refused(shown + " is not valid UTF-8");
  size_t equals = text.find(u'=');
  if (equals == std::u16string::npos || equals == 0) {
    return refused(shown + " is not NAME=VALUE with a name before the first '='");
  }
  std::u16string name = text.substr(0, equals);
  if (name.find_first_of(u"{}") != std::u16string::npos || name.find(u'\0') != std::u16string::npos) {
    return refused(shown + " has a brace in the variable's name; only its value may use placeholders");
  }
  if (caseInsensitiveKey(name).rfind(caseInsensitiveKey(u"BRAXEL_"), 0) == 0) {
    return refused(shown + " names a variable of the launcher's own (BRAXEL_...), which it sets itself");
  }
  if (PackResult failure = checkPlaceholders(shown, text.substr(equals + 1))) return failure;
  appendRecord(records, variable.prepend ? kPrependVariableRecord : kSetVariableRecord, text);
  return std::nullopt;
}

}  // namespace

PackResult scanApplicationToRun(const fs::path& root, const std::string& programName, ApplicationTree* tree,
                                ProgramSubsystem* subsystem, const TreeRules& rules) {
  std::u16string programTableName;
  if (PackResult failure = tableNameOfOption("--run", programName, &programTableName)) return failure;
  if (PackResult failure = scanApplicationFiles(root, tree, rules)) return failure;
  if (PackResult failure = checkCaseCollisions(*tree)) return failure;
  auto program = std::find_if(tree->files.begin(), tree->files.end(),
                              [&](const PackedFile& file) { return file.name == programTableName; });
  if (program == tree->files.end()) {
    return refused("the program " + inQuotes((root / programName).make_preferred().string()) +
                   " is not a file in the application directory; " + howToNameFile(*tree, programTableName, "--run"));
  }
  UniqueFd fd;
  if (PackResult failure = openPackedFile(*tree, *program, &fd)) return failure;
  if (PackResult failure = checkProgramImage(fd.get(), subsystem)) {
    return refused("the program " + inQuotes(hostPathOf(*tree, *program)) + " " + failure->message);
  }
  // Table order: the program first, as a main module would be, the rest by UTF-16 name.
  std::iter_swap(tree->files.begin(), program);
  std::sort(tree->files.begin() + 1, tree->files.end(),
            [](const PackedFile& a, const PackedFile& b) { return a.name < b.name; });
  return std::nullopt;
}

PackResult encodeProgramField(const ProgramToRun& run, const ApplicationTree& tree, std::u16string* records) {
  records->clear();
  appendRecord(records, kProgramRecord, tree.files.front().name);
  for (const std::string& argument : run.arguments) {
    const std::string shown = "--arg " + inQuotes(argument);
    std::u16string text;
    if (!utf8ToUtf16(argument, &text)) return refused(shown + " is not valid UTF-8");
    if (PackResult failure = checkPlaceholders(shown, text)) return failure;
    appendRecord(records, kArgumentRecord, text);
  }
  for (const ProgramVariable& variable : run.variables) {
    if (PackResult failure = encodeVariable(variable, records)) return failure;
  }
  records->push_back(u'\0');
  if (records->size() > kProgramFieldCapacity) {
    return refused("the program's name, --arg, --env and --env-prepend take " + std::to_string(records->size()) +
                   " UTF-16 units in the launcher, which holds at most " + std::to_string(kProgramFieldCapacity) +
                   " (one unit before and after each text, one at the end)");
  }
  return std::nullopt;
}

PackResult readProgramResources(const ApplicationTree& tree, const std::string& programName,
                                ImageResources* resources) {
  std::u16string programTableName;
  if (PackResult failure = tableNameOfOption("--run", programName, &programTableName)) return failure;
  auto program = std::find_if(tree.files.begin(), tree.files.end(),
                              [&](const PackedFile& file) { return file.name == programTableName; });
  if (program == tree.files.end()) return systemError("the program to run is missing from the file table");
  UniqueFd fd;
  if (PackResult failure = openPackedFile(tree, *program, &fd)) return failure;
  // The icon file it gives is checked by its user; this bound only keeps a hostile program's
  // directory from making one of any size.
  if (PackResult failure = readImageResources(ImageBytes(fd.get()), kMaxProgramIconFileSize, resources)) {
    return refused("the program " + inQuotes(hostPathOf(tree, *program)) + " " + failure->message);
  }
  return std::nullopt;
}
