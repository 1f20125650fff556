// Starts a program with an exact UTF-16 command line and reports its exit code with all 32
// bits, for host tests: Wine hands Linux only the low 8 bits of an exit code, and a command
// line given through Wine's own argument conversion cannot carry every character.
//   launch_runner RESULT_FILE APPLICATION COMMAND_LINE_HEX
//     runs APPLICATION with the command line whose UTF-16 units COMMAND_LINE_HEX spells in hex
//     (four digits each), with this process's standard handles, environment and directory;
//     writes the exit code as eight hex digits to RESULT_FILE, or "not started <error>";
//     COMMAND_LINE_HEX may also be @FILE, a file that holds the hex
//   launch_runner RESULT_FILE --short-path PATH
//     writes GetShortPathNameW of PATH to RESULT_FILE as UTF-16 hex
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

void writeResult(const wchar_t* path, const char* text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  CloseHandle(file);
}

std::wstring fromHex(const wchar_t* hex) {
  std::wstring text;
  for (size_t i = 0; hex[i] && hex[i + 1] && hex[i + 2] && hex[i + 3]; i += 4) {
    wchar_t unit[5] = {hex[i], hex[i + 1], hex[i + 2], hex[i + 3], 0};
    text.push_back(static_cast<wchar_t>(wcstoul(unit, nullptr, 16)));
  }
  return text;
}

std::string toHex(const wchar_t* text) {
  std::string hex;
  char unit[8];
  for (const wchar_t* c = text; *c; c++) {
    snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(*c));
    hex += unit;
  }
  return hex;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 4 && wcscmp(argv[2], L"--short-path") == 0) {
    static wchar_t shortPath[32768];
    DWORD length = GetShortPathNameW(argv[3], shortPath, 32768);
    writeResult(argv[1], length > 0 && length < 32768 ? toHex(shortPath).c_str() : "none");
    return 0;
  }
  if (argc != 4) return 100;

  // "@FILE": the hex is in FILE, for command lines longer than Wine passes on as an argument.
  std::wstring commandLine;
  if (argv[3][0] == L'@') {
    FILE* file = _wfopen(argv[3] + 1, L"rb");
    if (file == nullptr) return 102;
    std::wstring hex;
    int c;
    while ((c = fgetc(file)) != EOF) hex.push_back(static_cast<wchar_t>(c));
    fclose(file);
    commandLine = fromHex(hex.c_str());
  } else {
    commandLine = fromHex(argv[3]);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE /* standard handles */, 0,
                      nullptr, nullptr, &startup, &process)) {
    char text[64];
    snprintf(text, sizeof text, "not started %lu", GetLastError());
    writeResult(argv[1], text);
    return 101;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  char text[16];
  snprintf(text, sizeof text, "%08lx", code);
  writeResult(argv[1], text);
  return static_cast<int>(code);
}
