#include "tests/windows/support/probe_support.h"

StandardHandles ownStandardHandles() {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
}

bool startProcess(const wchar_t* application, wchar_t* commandLine, const StandardHandles* handles,
                  PROCESS_INFORMATION* process, wchar_t* environment) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (handles != nullptr) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles->input;
    startup.hStdOutput = handles->output;
    startup.hStdError = handles->error;
  }
  *process = {};
  // A null handles pointer turns inheritance off altogether. The Unicode flag goes with a given
  // block because its strings are wide characters; without the flag the system would read them as
  // ANSI.
  return CreateProcessW(application, commandLine, nullptr, nullptr,
                        handles != nullptr /* inherit handles: the standard ones among them */,
                        environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0, environment,
                        nullptr /* this directory */, &startup, process) != FALSE;
}

DWORD waitForExit(PROCESS_INFORMATION* process) {
  WaitForSingleObject(process->hProcess, INFINITE);
  DWORD code = 0;
  // The exit code has to be fetched while the process handle is still open.
  GetExitCodeProcess(process->hProcess, &code);
  CloseHandle(process->hThread);
  CloseHandle(process->hProcess);
  return code;
}

std::string utf8Of(const std::wstring& text) {
  // A length of -1 makes the system count the terminating null too, so "ab" gives size 3 and the
  // final resize to 2 drops the null. Empty text gives 1 and ends as an empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(size - 1);
  return bytes;
}

std::string hexDigits(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(static_cast<size_t>(digits), '0');
  // Fills from the right, lowest four bits first. With value 0x1234 and two digits it writes '4',
  // then '3', and returns "34"; missing high digits stay '0'.
  for (int i = digits - 1; i >= 0; i--) {
    hex[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return hex;
}

std::string toHex(const wchar_t* text) {
  std::string hex;
  for (const wchar_t* c = text; *c; c++) hex += hexDigits(static_cast<uint16_t>(*c), 4);
  return hex;
}

std::wstring fromHex(std::string_view hex) {
  std::wstring text;
  // Takes whole groups of four only: six digits yield one unit, and the last two are dropped.
  // "0041" becomes 0x41, the letter A.
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    unsigned unit = 0;
    for (size_t k = i; k < i + 4; k++) {
      char c = hex[k];
      unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
      unit = unit << 4 | (digit & 0xF);
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

void appendReportLine(std::string* report, std::string_view label, std::string_view value) {
  report->append(label);
  report->push_back(' ');
  report->append(value);
  report->push_back('\n');
}

void appendEndReport(std::string* report, HANDLE process, DWORD milliseconds) {
  if (WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process, 1);
    appendReportLine(report, "timeout", "1");
    return;
  }
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  appendReportLine(report, "exit", hexDigits(code, 8));
}

void appendReportText(std::string* report, std::string_view label, const wchar_t* text) {
  appendReportLine(report, label, toHex(text));
}

bool writeFileBytes(const wchar_t* path, std::string_view bytes) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A write can succeed yet be short, so the count is compared as well.
  return ok && written == bytes.size();
}

bool readFileBytes(const wchar_t* path, std::string* bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char buffer[65536];
  DWORD got = 0;
  BOOL ok;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes->append(buffer, got);
  CloseHandle(file);
  // ReadFile reports the end of a file as success with zero bytes, which leaves ok true; a failed
  // read leaves it false, though bytes may already hold part of the file.
  return ok != FALSE;
}

std::string systemText(DWORD code) {
  wchar_t* text = nullptr;
  // With the allocate flag the system stores a buffer of its own in text, hence the cast of the
  // pointer's address and the LocalFree below. On failure the length is 0 and the result is empty.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  for (DWORD i = 0; i < length; i++) out.push_back(static_cast<char>(text[i]));
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n')) out.pop_back();
  LocalFree(text);
  return out;
}
