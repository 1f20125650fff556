#include "child/program_launch.h"

#include <windows.h>

#include <wchar.h>

#include "child/child_launch.h"
#include "child/command_line.h"
#include "child/directory_removal.h"
#include "launcher/launch_state.h"
#include "platform/bounded_string.h"
#include "platform/fatal_error.h"
#include "spec/program_field.h"

struct ProgramField {
  char marker[kProgramFieldMarkerSize];
  wchar_t records[kProgramFieldCapacity];
};

// In the image's read-only data; braxel-pack writes the records into its copy of the template.
// "used": nothing in the program refers to it by name but this file, and it must stay.
extern "C" __attribute__((used)) const ProgramField braxelProgramToRun = {BRAXEL_PROGRAM_FIELD_MARKER, {0}};

namespace {

// The most an environment value may hold, terminator included.
constexpr uint64_t kVariableCapacity = 32767;

wchar_t g_programPath[kPathCapacity];
wchar_t g_shortDirectory[kPathCapacity];
wchar_t g_argument[kChildCommandLineCapacity];
wchar_t g_variableName[kProgramFieldCapacity];
wchar_t g_value[kVariableCapacity];
wchar_t g_callersValue[kVariableCapacity];

// The field's records. braxel-pack changes them after the link, so the compiler must not fold
// reads into the initial zeroes: the empty asm hides where the pointer points (see
// launcher/extraction_base.cpp).
const wchar_t* fieldRecords() {
  const wchar_t* records = braxelProgramToRun.records;
  asm("" : "+r"(records));
  return records;
}

// One record of the field: its kind and text; kind 0 past the last.
struct ProgramRecord {
  wchar_t kind;
  const wchar_t* text;
};

// The record at *position, which moves past it. A record whose terminator lies outside the
// field is a damaged image.
ProgramRecord nextRecordOrAbort(uint64_t* position) {
  const wchar_t* records = fieldRecords();
  if (*position >= kProgramFieldCapacity) {
    abortLauncher();
  }
  ProgramRecord record = {records[*position], records + *position + 1};
  if (record.kind == L'\0') {
    return record;
  }
  uint64_t length = boundedWideLengthOrAbort(record.text, kProgramFieldCapacity - *position - 1);
  *position += length + 2;
  return record;
}

[[noreturn]] void endWithTooLongCommandLine() {
  if (g_launchState.cleanupEnabled) {
    removeExtractionDirectory();
  }
  fatalError("Error, the command line is too long for the program.");
}

[[noreturn]] void failProgramStart(const wchar_t* program, DWORD error) {
  if (g_launchState.cleanupEnabled) {
    removeExtractionDirectory();
  }
  fatalPathSystemError("Error, couldn't start program ", program, error);
}

// Appends count characters of text if they fit with a terminator; false, and nothing
// appended, otherwise.
bool appendIfRoom(wchar_t* buffer, uint64_t capacity, uint64_t* length, const wchar_t* text, uint64_t count) {
  if (*length + count + 1 > capacity) {
    return false;
  }
  appendWideOrAbort(buffer, capacity, length, text, count);
  return true;
}

bool startsWith(const wchar_t* text, const wchar_t* prefix) { return wcsncmp(text, prefix, wcslen(prefix)) == 0; }

// Writes text into buffer with {DIR} (directory), {EXE}, {EXE_DIR}, "{{" and "}}" filled in;
// false when the result would not fit. braxel-pack lets no other brace through; one found here
// is a damaged image.
bool expandInto(wchar_t* buffer, uint64_t capacity, const wchar_t* text, const wchar_t* directory) {
  const wchar_t* executable = executablePathOrAbort();
  const wchar_t* lastBackslash = wcsrchr(executable, L'\\');
  uint64_t executableDirectoryLength = lastBackslash != nullptr ? lastBackslash - executable : wcslen(executable);
  uint64_t length = 0;
  buffer[0] = L'\0';
  for (const wchar_t* c = text; *c != L'\0';) {
    bool fits = true;
    if (startsWith(c, L"{{") || startsWith(c, L"}}")) {
      fits = appendIfRoom(buffer, capacity, &length, c, 1);
      c += 2;
    } else if (startsWith(c, L"{DIR}")) {
      fits = appendIfRoom(buffer, capacity, &length, directory, wcslen(directory));
      c += 5;
    } else if (startsWith(c, L"{EXE}")) {
      fits = appendIfRoom(buffer, capacity, &length, executable, wcslen(executable));
      c += 5;
    } else if (startsWith(c, L"{EXE_DIR}")) {
      fits = appendIfRoom(buffer, capacity, &length, executable, executableDirectoryLength);
      c += 9;
    } else if (*c == L'{' || *c == L'}') {
      abortLauncher();
    } else {
      fits = appendIfRoom(buffer, capacity, &length, c, 1);
      c++;
    }
    if (!fits) {
      return false;
    }
  }
  return true;
}

// Sets the variable of an 'E' or 'P' record (NAME=VALUE) in this process's environment.
void setProgramVariableOrAbort(const ProgramRecord& record, const wchar_t* directory) {
  const wchar_t* equals = wcschr(record.text, L'=');
  if (equals == nullptr || equals == record.text) {
    abortLauncher();
  }
  uint64_t nameLength = 0;
  g_variableName[0] = L'\0';
  appendWideOrAbort(g_variableName, kProgramFieldCapacity, &nameLength, record.text, equals - record.text);
  bool fits = expandInto(g_value, kVariableCapacity, equals + 1, directory);
  if (fits && record.kind == kPrependVariableRecord) {
    DWORD callers = GetEnvironmentVariableW(g_variableName, g_callersValue, kVariableCapacity);
    if (callers >= kVariableCapacity) {
      fits = false;
    } else if (callers > 0) {
      uint64_t length = wcslen(g_value);
      const wchar_t separator = static_cast<wchar_t>(kListSeparator);
      fits = appendIfRoom(g_value, kVariableCapacity, &length, &separator, 1) &&
             appendIfRoom(g_value, kVariableCapacity, &length, g_callersValue, callers);
    }
  }
  if (!fits) {
    fatalPathError("Error, the value of ", g_variableName, " would be too long for the program.");
  }
  SetEnvironmentVariableW(g_variableName, g_value[0] != L'\0' ? g_value : nullptr /* an empty value removes it */);
}

// Fills g_launchState.childCommandLine for the program at programPath with {DIR} as directory;
// false when it would not fit.
bool buildProgramCommandLine(const wchar_t* programPath, const wchar_t* directory) {
  wchar_t* line = g_launchState.childCommandLine;
  const uint64_t capacity = kChildCommandLineCapacity;
  uint64_t length = 0;
  line[0] = L'\0';
  // The path of a file below the extraction directory holds no double quote.
  const wchar_t quote = L'"';
  if (!appendIfRoom(line, capacity, &length, &quote, 1) ||
      !appendIfRoom(line, capacity, &length, programPath, wcslen(programPath)) ||
      !appendIfRoom(line, capacity, &length, &quote, 1)) {
    return false;
  }
  uint64_t position = 0;
  nextRecordOrAbort(&position);  // the program's own record
  for (ProgramRecord record = nextRecordOrAbort(&position); record.kind != L'\0'; record = nextRecordOrAbort(&position)) {
    if (record.kind != kArgumentRecord) {
      continue;
    }
    if (!expandInto(g_argument, kChildCommandLineCapacity, record.text, directory) ||
        length + 1 + quotedArgumentLength(g_argument) + 1 > capacity) {
      return false;
    }
    appendWideCharOrAbort(line, capacity, &length, L' ');
    appendArgument(line, capacity, &length, g_argument);
  }
  // The caller's arguments exactly as typed. A tail that does not open with a blank follows
  // a quoted element 0 directly; one space keeps it apart from what precedes it.
  const wchar_t* tail = commandLineTail(GetCommandLineW());
  if (*tail != L'\0' && *tail != L' ' && *tail != L'\t' && !appendIfRoom(line, capacity, &length, L" ", 1)) {
    return false;
  }
  return appendIfRoom(line, capacity, &length, tail, wcslen(tail));
}

// g_programPath: directory, "\" and the program's name.
void composeProgramPathOrAbort(wchar_t* path, const wchar_t* directory) {
  uint64_t position = 0;
  ProgramRecord program = nextRecordOrAbort(&position);
  if (program.kind != kProgramRecord) {
    abortLauncher();
  }
  uint64_t length = 0;
  path[0] = L'\0';
  appendWideOrAbort(path, kPathCapacity, &length, directory, wcslen(directory));
  appendWideCharOrAbort(path, kPathCapacity, &length, L'\\');
  appendWideOrAbort(path, kPathCapacity, &length, program.text, wcslen(program.text));
}

}  // namespace

bool runsProgram() { return fieldRecords()[0] == static_cast<wchar_t>(kProgramRecord); }

void prepareProgramOrAbort(const wchar_t* directory) {
  composeProgramPathOrAbort(g_programPath, directory);

  uint64_t position = 0;
  nextRecordOrAbort(&position);
  for (ProgramRecord record = nextRecordOrAbort(&position); record.kind != L'\0'; record = nextRecordOrAbort(&position)) {
    if (record.kind == kSetVariableRecord || record.kind == kPrependVariableRecord) {
      setProgramVariableOrAbort(record, directory);
    }
  }

  if (buildProgramCommandLine(g_programPath, directory)) {
    return;
  }
  // Too long with the directory's long form: its short form, where the volume has one, names
  // the same files in fewer characters.
  DWORD shortLength = GetShortPathNameW(directory, g_shortDirectory, kPathCapacity);
  if (shortLength > 0 && shortLength < kPathCapacity && wcscmp(g_shortDirectory, directory) != 0) {
    wchar_t shortProgramPath[kPathCapacity];
    composeProgramPathOrAbort(shortProgramPath, g_shortDirectory);
    if (buildProgramCommandLine(shortProgramPath, g_shortDirectory)) {
      return;
    }
  }
  endWithTooLongCommandLine();
}

uint32_t launchProgramAndWaitOrAbort() {
  // GetConsoleCP fails when this process has no console at all; a console without a window (a
  // parent started with CREATE_NO_WINDOW, Wine without a terminal) is still one to share.
  DWORD flags = GetConsoleCP() == 0 ? CREATE_NO_WINDOW : 0;
  return startInJobAndWaitOrAbort(g_programPath, g_launchState.childCommandLine, flags, failProgramStart);
}
