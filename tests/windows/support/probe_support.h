// What the Windows test programs and main-module fixtures share: starting a process with given
// standard handles and waiting for it, the hex spelling of UTF-16 text and its UTF-8 form, the
// one report format that the host tests read back (tests/support/probe_report.h), and the
// system's text for an error code as a launcher's messages carry it.
//
// A report is a file of lines "<label> <value>\n". A value that carries text (a path, an
// argument) is spelled in hex, four lower-case digits per UTF-16 unit, so that every character
// reaches the host exactly, whatever code page or normalisation lies on the way.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

// The standard handles a started process gets.
struct StandardHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// This process's own standard handles.
StandardHandles ownStandardHandles();

// Starts application with commandLine (element 0 included, already quoted; the system may
// write to it). With handles, the process inherits this process's inheritable handles and gets
// those three as its standard handles; without, it inherits no handles at all. environment is
// a block of "NAME=value" strings, each ending in a null, the block in one more; without it
// the process gets this process's environment.
bool startProcess(const wchar_t* application, wchar_t* commandLine, const StandardHandles* handles,
                  PROCESS_INFORMATION* process, wchar_t* environment = nullptr);

// Waits until process ends, closes its two handles and returns its exit code (all 32 bits).
DWORD waitForExit(PROCESS_INFORMATION* process);

// text as hex, four digits per UTF-16 unit; and back (a trailing partial unit is ignored).
std::string toHex(const wchar_t* text);
std::wstring fromHex(std::string_view hex);

// text in UTF-8, for messages and comparisons in the tests.
std::string utf8Of(const std::wstring& text);

// value as exactly digits lower-case hex digits (the low ones, for a value that needs more).
std::string hexDigits(uint64_t value, int digits);

// Appends the line "<label> <value>" to report.
void appendReportLine(std::string* report, std::string_view label, std::string_view value);
// Waits up to milliseconds for process to end and appends "exit <its exit code as 8 hex
// digits>" to report; when it has not ended by then, terminates it and appends "timeout 1".
void appendEndReport(std::string* report, HANDLE process, DWORD milliseconds);
// Appends the line "<label> <text as hex>" to report.
void appendReportText(std::string* report, std::string_view label, const wchar_t* text);

// Replaces the file at path with exactly bytes; false when it could not be written whole.
bool writeFileBytes(const wchar_t* path, std::string_view bytes);
// The whole contents of the file at path; false when it cannot be read.
bool readFileBytes(const wchar_t* path, std::string* bytes);

// The system's own text for code, trimmed of its line end, narrowed as msvcrt's %ls would.
std::string systemText(DWORD code);
