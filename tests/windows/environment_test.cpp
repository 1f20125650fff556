// Environment access and publication against the real system: the Win32 environment, this
// program's own C runtime, a loaded ucrtbase.dll and child processes. Cases that end the
// process run in environment_probe.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "spec/environment.h"
#include "tests/windows/support/environment_guard.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"

namespace {

constexpr char kName[] = "BRAXEL_TEST_PUBLISHED";
constexpr wchar_t kWideName[] = L"BRAXEL_TEST_PUBLISHED";
constexpr char kNeverSetName[] = "BRAXEL_TEST_NEVER_SET";
constexpr wchar_t kWideNeverSetName[] = L"BRAXEL_TEST_NEVER_SET";

// Names of exactly the given length, "BRAXEL_TEST_" followed by X.
std::string nameOfLength(size_t length) {
  std::string name = "BRAXEL_TEST_";
  name.resize(length, 'X');
  return name;
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

RunResult runProbe(const std::wstring& arguments) {
  std::wstring probe = testProgramPath(L"environment_probe.exe");
  return runProcess(probe, L"\"" + probe + L"\" " + arguments);
}

void expectAbort(const std::wstring& arguments) {
  SCOPED_TRACE(utf8Of(arguments));
  RunResult result = runProbe(arguments);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 3u);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
}

std::optional<std::wstring> valueOf(const wchar_t* value) {
  return value != nullptr ? std::optional<std::wstring>(value) : std::nullopt;
}

// ---- appendNarrowToWideOrAbort ------------------------------------------------------------------

TEST(AppendNarrowToWideTest, AppendsBehindTheContentWhileItFits) {
  struct Case {
    const wchar_t* initial;
    const char* text;
    uint64_t capacity;
    const wchar_t* result;
  };
  const Case cases[] = {
      {L"ab", "cd", 5, L"abcd"},
      {L"", "BRAXEL_ONEFILE_PARENT", 22, L"BRAXEL_ONEFILE_PARENT"},
      {L"ab", "", 3, L"ab"},
      {L"", "", 1, L""},
      {L"x", "4242", 6, L"x4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    wchar_t buffer[64];
    wmemset(buffer, L'#', 64);
    wcscpy(buffer, c.initial);
    appendNarrowToWideOrAbort(buffer, c.text, c.capacity);
    EXPECT_STREQ(buffer, c.result);
    EXPECT_EQ(buffer[c.capacity], L'#') << "written past the capacity";
  }
}

TEST(AppendNarrowToWideTest, EndsTheProcessWhenTheResultDoesNotFit) {
  // The probe appends behind "ab".
  expectAbort(L"append cd 4");
  expectAbort(L"append c 3");
  // "ab" itself has no terminator within a capacity of 2.
  expectAbort(L"append \"\" 2");
  RunResult fits = runProbe(L"append cd 5");
  EXPECT_EQ(fits.exitCode, 0u);
  EXPECT_EQ(fits.standardOutput, "abcd");
}

// ---- getEnvironmentValue -----------------------------------------------------------------

class EnvironmentTest : public testing::Test {
 protected:
  EnvironmentGuard guard_{{kWideName, kWideNeverSetName, widen(nameOfLength(39)),
                           widen(nameOfLength(63))}};

  EnvironmentTest() {
    // msvcrt builds its wide environment copy on first use, from the Win32 environment of
    // that moment; build it now, so that it shows only what publication hands to it.
    _wgetenv(L"PATH");
  }
};

// The longest value this system's GetEnvironmentVariableW gives back whole. Windows reads
// 32,767 characters; Wine 8.0 keeps environment lengths in 16-bit byte counts and silently
// cuts such a value to 32,766 characters, so there the test can only reach 32,766.
size_t longestReadableValue() {
  std::wstring value(32767, L'v');
  SetEnvironmentVariableW(kWideName, value.c_str());
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetEnvironmentVariableW(kWideName, buffer.data(), 32768);
  SetEnvironmentVariableW(kWideName, nullptr);
  return length == 32767 ? 32767 : 32766;
}

TEST_F(EnvironmentTest, ReadsPresentValuesAndNothingElse) {
  struct Case {
    std::optional<std::wstring> set;
    std::optional<std::wstring> read;
  };
  const std::wstring longest(longestReadableValue(), L'v');
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      // Empty reads like absent.
      {L"", std::nullopt},
      {L"x", L"x"},
      {L"C:\\Temp\\onefile_4242_123456_IQHFT9HQGrI", L"C:\\Temp\\onefile_4242_123456_IQHFT9HQGrI"},
      {L"\u00e4\u20ac\U0001F600 =;", L"\u00e4\u20ac\U0001F600 =;"},
      {longest, longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set ? static_cast<int>(c.set->size()) : -1);
    EnvironmentGuard::setWin32(kWideName, c.set);
    wchar_t* value = getEnvironmentValue(kName);
    std::optional<std::wstring> read = valueOf(value);
    free(value);
    ASSERT_EQ(read.has_value(), c.read.has_value());
    if (read) {
      EXPECT_EQ(read->size(), c.read->size());
      EXPECT_TRUE(*read == *c.read);
    }
  }
}

TEST_F(EnvironmentTest, NamesHaveAtMost39CharactersForReadingAndSetting) {
  const std::string longest = nameOfLength(39);
  EnvironmentGuard::setWin32(widen(longest), L"value");
  wchar_t* value = getEnvironmentValue(longest.c_str());
  EXPECT_EQ(valueOf(value), std::optional<std::wstring>(L"value"));
  free(value);
  setEnvironmentValue(longest.c_str(), L"other");
  EXPECT_EQ(EnvironmentGuard::read(widen(longest)), std::optional<std::wstring>(L"other"));

  const std::wstring tooLong = widen(nameOfLength(40));
  expectAbort(L"get " + tooLong);
  expectAbort(L"set " + tooLong + L" value");
}

// ---- setEnvironmentValue and publication -------------------------------------------------

using GetEnvironmentFunction = wchar_t*(__cdecl*)(const wchar_t*);

TEST_F(EnvironmentTest, PublicationReachesEveryLoadedRuntimeAndLaterChildren) {
  HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
  ASSERT_NE(ucrt, nullptr);
  auto ucrtGetenv = reinterpret_cast<GetEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(ucrt, "_wgetenv")));
  ASSERT_NE(ucrtGetenv, nullptr);
  ucrtGetenv(L"PATH");  // ucrtbase builds its copy on first use too

  // Set in the Win32 environment alone, the runtimes' copies do not show it: what they show
  // below came through publication.
  EnvironmentGuard::setWin32(kWideName, L"win32 only");
  ASSERT_EQ(_wgetenv(kWideName), nullptr);
  ASSERT_EQ(ucrtGetenv(kWideName), nullptr);

  setEnvironmentValue(kName, L"published value");
  EXPECT_EQ(EnvironmentGuard::read(kWideName), std::optional<std::wstring>(L"published value"));
  EXPECT_EQ(valueOf(_wgetenv(kWideName)), std::optional<std::wstring>(L"published value"));
  EXPECT_EQ(valueOf(ucrtGetenv(kWideName)), std::optional<std::wstring>(L"published value"));
  RunResult child = runProbe(L"get " + std::wstring(kWideName));
  EXPECT_EQ(child.exitCode, 0u);
  EXPECT_EQ(child.standardOutput, "published value");

  setEnvironmentValue(kName, nullptr);
  EXPECT_EQ(EnvironmentGuard::read(kWideName), std::nullopt);
  EXPECT_EQ(_wgetenv(kWideName), nullptr);
  EXPECT_EQ(ucrtGetenv(kWideName), nullptr);
  child = runProbe(L"get " + std::wstring(kWideName));
  EXPECT_EQ(child.exitCode, 0u);
  EXPECT_EQ(child.standardOutput, "<none>");

  // Removing what was never set changes nothing anywhere.
  setEnvironmentValue(kNeverSetName, nullptr);
  EXPECT_EQ(EnvironmentGuard::read(kWideNeverSetName), std::nullopt);
  EXPECT_EQ(_wgetenv(kWideNeverSetName), nullptr);
  EXPECT_EQ(ucrtGetenv(kWideNeverSetName), nullptr);
}

TEST_F(EnvironmentTest, PublicationAloneUpdatesTheRuntimesCopies) {
  // The longest name publication takes; an empty value removes it again.
  const std::string longest = nameOfLength(63);
  publishEnvironmentValueOrAbort(longest.c_str(), L"value");
  EXPECT_EQ(valueOf(_wgetenv(widen(longest).c_str())), std::optional<std::wstring>(L"value"));
  publishEnvironmentValueOrAbort(longest.c_str(), L"");
  EXPECT_EQ(_wgetenv(widen(longest).c_str()), nullptr);

  expectAbort(L"publish-only " + widen(nameOfLength(64)) + L" value");
  RunResult fits = runProbe(L"publish-only " + widen(longest) + L" value");
  EXPECT_EQ(fits.exitCode, 0u);
  EXPECT_EQ(fits.standardOutput, "value");
}

TEST(EnvironmentPublicationTest, NeverLoadsARuntime) {
  // A fresh process: under Wine 8.0 a mingw program has msvcrt.dll and no other runtime of the
  // list loaded at start. The probe lists them, publishes, and lists them again.
  RunResult result = runProbe(L"publish BRAXEL_TEST_PUBLISHED value");
  ASSERT_EQ(result.exitCode, 0u);
  std::string output = result.standardOutput;
  size_t first = output.find('|');
  size_t second = output.find('|', first + 1);
  ASSERT_NE(second, std::string::npos) << output;
  std::string before = output.substr(0, first);
  std::string after = output.substr(first + 1, second - first - 1);
  EXPECT_EQ(before.find("ucrtbase.dll"), std::string::npos) << "precondition: " << before;
  EXPECT_EQ(after, before);
  // And its own runtime did receive the value.
  EXPECT_EQ(output.substr(second + 1), "value");
}

}  // namespace
