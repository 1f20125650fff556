// The child's command line: the quoting rule written out for the cases that matter, then
// checked against the two parsers the child may use (CommandLineToArgvW and the C runtime's
// start-up) over many generated argument vectors, and its 32,767-character bound watched
// from outside a real process: 32,766 characters, the most the system passes on.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child/command_line.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"

namespace {

std::wstring quoted(const wchar_t* argument) {
  wchar_t buffer[256];
  uint64_t length = 0;
  buffer[0] = L'\0';
  appendArgument(buffer, 256, &length, argument);
  EXPECT_EQ(length, wcslen(buffer));
  return buffer;
}

std::wstring commandLineOf(const std::vector<std::wstring>& vector) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& element : vector) pointers.push_back(element.c_str());
  static wchar_t buffer[32768];
  buildCommandLineOrAbort(buffer, 32768, pointers.data(), static_cast<int32_t>(pointers.size()));
  return buffer;
}

std::vector<std::wstring> splitBySystem(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** vector = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> result;
  if (vector == nullptr) return result;
  for (int i = 0; i < count; i++) result.emplace_back(vector[i]);
  LocalFree(vector);
  return result;
}

// The vector that launch_argv_probe reports: "argc N", then "length:hex" per element.
std::vector<std::wstring> parseProbeReport(const std::string& output) {
  std::vector<std::wstring> result;
  std::istringstream lines(output);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    std::wstring element = fromHex(std::string_view(line).substr(colon + 1));
    EXPECT_EQ(std::stoul(line.substr(0, colon)), element.size()) << line;
    result.push_back(element);
  }
  return result;
}

std::string printable(const std::vector<std::wstring>& vector) {
  std::ostringstream out;
  for (const std::wstring& element : vector) {
    out << "[";
    for (wchar_t c : element) {
      if (c >= 0x20 && c < 0x7F) out << static_cast<char>(c);
      else out << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
    }
    out << "] ";
  }
  return out.str();
}

TEST(CommandLineTest, QuotesOnlyWhereTheParserNeedsIt) {
  const struct {
    const wchar_t* argument;
    const wchar_t* written;
  } cases[] = {
      {L"plain", L"plain"},
      {L"C:\\dir\\", L"C:\\dir\\"},              // trailing backslashes kept as they are
      {L"a\\\\b", L"a\\\\b"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"\n", L"\"\n\""},
      {L"\v", L"\"\v\""},
      {L"\"", L"\"\\\"\""},                      // " -> "\""
      {L"\\\"", L"\"\\\\\\\"\""},                // \" -> "\\\"" (six characters)
      {L"a b\\", L"\"a b\\\\\""},                // one trailing backslash doubled
      {L"a b\\\\\\", L"\"a b\\\\\\\\\\\\\""},    // three become six
      {L"x\\y z", L"\"x\\y z\""},                // a backslash before a letter stays single
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\\\\\"a b", L"\"\\\\\\\\\\\"a b\""},    // two backslashes and a quote: five and the quote
      {L"caf\u00e9", L"caf\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted(c.argument), c.written) << printable({c.argument});
    EXPECT_EQ(quotedArgumentLength(c.argument), wcslen(c.written)) << printable({c.argument});
  }
}

// The tail a program of 'pack --run' gets: what follows element 0 as both parsers delimit it.
TEST(CommandLineTest, TheTailStartsWhereBothParsersEndElementZero) {
  const struct {
    const wchar_t* commandLine;
    const wchar_t* tail;
  } cases[] = {
      {L"app", L""},
      {L"app a b", L" a b"},
      {L"app\t\"a\"\"b\" c", L"\t\"a\"\"b\" c"},
      {L"\"C:\\Program Files\\app.exe\"  x", L"  x"},
      {L"\"app\"x y", L"x y"},            // a quoted element 0 ends at its closing quote
      {L"\"unclosed element", L""},
      {L"a\"b c\" d", L" c\" d"},          // quotes inside an unquoted element 0 are ordinary
      {L"", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::wstring(commandLineTail(c.commandLine)), c.tail) << printable({c.commandLine});
    // Both parsers see the same element 0 in front of it.
    std::wstring head(c.commandLine, commandLineTail(c.commandLine) - c.commandLine);
    if (!head.empty() && head.find(L'"', 1) != std::wstring::npos && head[0] == L'"') {
      EXPECT_EQ(splitBySystem(c.commandLine)[0], head.substr(1, head.size() - 2)) << printable({c.commandLine});
    }
  }
}

TEST(CommandLineTest, SeparatesWithOneSpaceAndNothingAround) {
  EXPECT_EQ(commandLineOf({L"C:\\a b\\x.exe", L"", L"c"}), L"\"C:\\a b\\x.exe\" \"\" c");
  EXPECT_EQ(commandLineOf({L"x"}), L"x");
  EXPECT_EQ(commandLineOf({}), L"");
}

// Random vectors over the characters that the quoting rule treats specially, with ordinary and
// non-ASCII ones (a surrogate pair included) among them. Element 0 is a path, as in a launch.
std::vector<std::wstring> randomVector(std::mt19937& random) {
  static const std::wstring alphabet[] = {L"a", L"Z", L" ", L"\t", L"\n", L"\v", L"\"", L"\\",
                                          L"\\\\", L"\u00e9", L"\u20ac", L"\U0001F600", L"'", L"-"};
  std::uniform_int_distribution<int> count(0, 6), pieces(0, 8),
      pick(0, static_cast<int>(std::size(alphabet)) - 1);
  std::vector<std::wstring> vector = {random() % 2 ? L"C:\\Program Files\\app\\x.exe" : L"C:\\app\\x.exe"};
  for (int i = count(random); i > 0; i--) {
    std::wstring element;
    for (int j = pieces(random); j > 0; j--) element += alphabet[pick(random)];
    vector.push_back(element);
  }
  return vector;
}

TEST(CommandLineTest, CommandLineToArgvWGivesBackEveryGeneratedVector) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 5000; round++) {
    std::vector<std::wstring> vector = randomVector(random);
    std::wstring commandLine = commandLineOf(vector);
    ASSERT_EQ(splitBySystem(commandLine), vector) << printable(vector);
  }
}

TEST(CommandLineTest, TheCRuntimeGivesBackEveryGeneratedVector) {
  std::wstring probe = testProgramPath(L"launch_argv_probe.exe");
  std::mt19937 random(4242);
  std::vector<std::vector<std::wstring>> vectors = {
      {probe, L"print", L"", L"a b", L"\\\"", L"\"", L"a b\\\\", L"x\\y z", L"\n", L"\v", L"\t",
       L"dir\\", L"\u00e9\u20ac\U0001F600"},
  };
  for (int round = 0; round < 60; round++) {
    std::vector<std::wstring> vector = randomVector(random);
    vector[0] = probe;
    vector.insert(vector.begin() + 1, L"print");
    vectors.push_back(vector);
  }
  for (const std::vector<std::wstring>& vector : vectors) {
    RunResult result = runProcess(probe, commandLineOf(vector));
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.exitCode, 0u);
    ASSERT_EQ(parseProbeReport(result.standardOutput), vector) << printable(vector);
  }
}

TEST(CommandLineTest, ACommandLineOverTheBoundEndsAbnormallyInsteadOfBeingCut) {
  std::wstring probe = testProgramPath(L"launch_argv_probe.exe");
  const struct {
    const wchar_t* arguments;
    uint32_t exitCode;
    const char* standardOutput;
  } cases[] = {
      {L"fill 32765 0", 0, "built 32765\r\n"},
      {L"fill 32766 0", 0, "built 32766\r\n"},
      {L"fill 32767 0", 3, ""},
      {L"fill 32766 1", 0, "built 32766\r\n"},  // the closing quote is the last that fits
      {L"fill 32767 1", 3, ""},                 // the closing quote does not fit
      {L"null", 3, ""},
  };
  for (const auto& c : cases) {
    RunResult result = runProcess(probe, L"\"" + probe + L"\" " + c.arguments);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode) << printable({c.arguments});
    EXPECT_EQ(result.standardOutput, c.standardOutput) << printable({c.arguments});
    EXPECT_EQ(result.standardError, "") << printable({c.arguments});
  }
}

}  // namespace
