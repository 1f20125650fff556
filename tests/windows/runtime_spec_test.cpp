// Runtime spec expansion: the random name and time values with exact numbers, the scanner
// behind a stand-in resolver, every placeholder against the real system, the cases that end
// the process (watched as real processes), and the stability parent and child rely on.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <stdint.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "spec/environment.h"
#include "spec/random_name.h"
#include "spec/runtime_spec.h"
#include "spec/placeholder_scanner.h"
#include "spec/time_value.h"
#include "tests/windows/support/environment_guard.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"

namespace {

constexpr wchar_t kParent[] = L"BRAXEL_ONEFILE_PARENT";
constexpr wchar_t kStart[] = L"BRAXEL_ONEFILE_START";
constexpr wchar_t kTimeUs[] = L"BRAXEL_ONEFILE_TIME_US";
constexpr wchar_t kRandom[] = L"BRAXEL_ONEFILE_RANDOM";

constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// ---- Random name -------------------------------------------------------------------------

TEST(RandomNameTest, SeedsEncodeToTheirExactNames) {
  struct Case {
    uint32_t seed;
    const wchar_t* name;
  };
  const Case cases[] = {
      // States 87985AA5 155B24A3 4820F4C4 81B3AC98 703A0788 29A8E24D 89CA4F1D C5186E29.
      {0x12345678, L"paPEmIhNHSk"},
      // Bytes 21 01 C5 4F D1 D0 1A B2.
      {1, L"IQHFT9HQGrI"},
      // A zero seed would stay zero for ever; it counts as 1.
      {0, L"IQHFT9HQGrI"},
  };
  for (const Case& c : cases) {
    wchar_t name[kRandomNameCapacity + 1];
    wmemset(name, L'#', kRandomNameCapacity + 1);
    encodeRandomName(c.seed, name);
    EXPECT_STREQ(name, c.name) << std::hex << c.seed;
    EXPECT_EQ(name[kRandomNameCapacity], L'#') << "written past the name's capacity";
  }
}

TEST(RandomNameTest, SeedFoldsCounterAddressAndProcessIdAndNeverIsZero) {
  EXPECT_EQ(randomNameSeed(0x1111111122222222, 0x0000000044444444, 0x88888888), 0xFFFFFFFFu);
  EXPECT_EQ(randomNameSeed(0x0000000000000000, 0x0000000000000000, 0x12345678), 0x12345678u);
  EXPECT_EQ(randomNameSeed(0xA5A5A5A500000000, 0x0000000000000000, 0x00000000), 0xA5A5A5A5u);
  EXPECT_EQ(randomNameSeed(0x0000000000000000, 0x5A5A5A5A00000000, 0x00000000), 0x5A5A5A5Au);
  // Everything cancels out: 0 becomes 1, and so the name of seed 1.
  EXPECT_EQ(randomNameSeed(0x0000000700000007, 0x0000001000000010, 0x00000000), 1u);
  EXPECT_EQ(randomNameSeed(0x1234567800000000, 0x0000000000000000, 0x12345678), 1u);
}

TEST(RandomNameTest, GeneratedNamesAreElevenAlphabetCharacters) {
  for (int i = 0; i < 4; i++) {
    wchar_t name[kRandomNameCapacity];
    generateRandomName(name);
    ASSERT_EQ(wcslen(name), 11u);
    for (int k = 0; k < 11; k++) {
      ASSERT_NE(wcschr(kAlphabet, name[k]), nullptr) << utf8Of(name);
    }
    // The last character carries four bits followed by two zero bits.
    EXPECT_EQ((wcschr(kAlphabet, name[10]) - kAlphabet) % 4, 0) << utf8Of(name);
  }
}

// ---- Time values -------------------------------------------------------------------------

TEST(TimeValueTest, FileTimesGiveExactTexts) {
  struct Case {
    int64_t fileTime;
    int32_t microseconds;
    const wchar_t* startTime;
    const wchar_t* microsecondsText;
  };
  const Case cases[] = {
      {133500000001234567, 123456, L"133500000001234567", L"123456"},
      {133500000000000050, 5, L"133500000000000050", L"000005"},
      {133500000009999999, 999999, L"133500000009999999", L"999999"},
      {9, 0, L"9", L"000000"},
      {0, 0, L"0", L"000000"},
      // The widest texts still fit their buffer.
      {INT64_MAX, 477580, L"9223372036854775807", L"477580"},
      {INT64_MIN, -477580, L"-9223372036854775808", L"-477580"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileTime);
    EXPECT_EQ(microsecondsWithinSecond(c.fileTime), c.microseconds);
    wchar_t text[kTimeTextCapacity];
    formatStartTime(c.fileTime, text);
    EXPECT_STREQ(text, c.startTime);
    formatMicroseconds(c.fileTime, text);
    EXPECT_STREQ(text, c.microsecondsText);
  }
}

// ---- The scanner behind a stand-in resolver ----------------------------------------------

struct Recorder {
  std::vector<std::wstring> names;
};

// Appends "<NAME>"; the name FAIL makes the expansion fail.
bool recordingResolver(SpecOutput* output, const wchar_t* name, void* context) {
  static_cast<Recorder*>(context)->names.push_back(name);
  if (wcscmp(name, L"FAIL") == 0) return false;
  appendSpecValueOrAbort(output, (L"<" + std::wstring(name) + L">").c_str());
  return true;
}

TEST(SpecScannerTest, HandsEachClosedNameToTheResolverOnce) {
  const std::wstring longestName(kPlaceholderNameCapacity - 1, L'N');
  const std::wstring tooLongName(kPlaceholderNameCapacity, L'N');
  struct Case {
    std::wstring spec;
    bool result;
    std::wstring output;
    std::vector<std::wstring> names;
  };
  const Case cases[] = {
      {L"a{B}c{d}", true, L"a<B>c<d>", {L"B", L"d"}},
      {L"{}", true, L"<>", {L""}},
      // A '{' inside restarts the name; an open placeholder at the end is dropped.
      {L"{A{B}", true, L"<B>", {L"B"}},
      {L"x{A", true, L"x", {}},
      {L"x{A{", true, L"x", {}},
      // The resolver's false ends the scan; nothing behind it is looked at.
      {L"x{FAIL}y{Z}", false, L"x", {L"FAIL"}},
      // A stray closing brace is a broken spec.
      {L"ab}cd", false, L"ab", {}},
      {L"}", false, L"", {}},
      // The longest name that fits its buffer reaches the resolver; one more character makes
      // it unknown without asking, unless a later '{' starts over.
      {L"{" + longestName + L"}", true, L"<" + longestName + L">", {longestName}},
      {L"{" + tooLongName + L"}", false, L"", {}},
      {L"{" + tooLongName + L"{B}", true, L"<B>", {L"B"}},
      {L"{" + tooLongName, true, L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8Of(c.spec.substr(0, 40)));
    Recorder recorder;
    std::vector<wchar_t> output(4096, L'#');
    EXPECT_EQ(scanRuntimeSpecOrAbort(output.data(), c.spec.c_str(), output.size(), recordingResolver,
                              &recorder),
              c.result);
    EXPECT_EQ(std::wstring(output.data()), c.output);
    EXPECT_EQ(recorder.names, c.names);
  }
}

TEST(SpecScannerTest, TrailingBackslashesGoUpToTheStartOfTheBufferAndNoFurther) {
  struct Case {
    const wchar_t* text;
    const wchar_t* result;
  };
  const Case cases[] = {
      {L"C:\\Temp\\", L"C:\\Temp"}, {L"C:\\\\\\", L"C:"}, {L"\\\\", L""},
      {L"", L""},                   {L"a\\b", L"a\\b"},
  };
  for (const Case& c : cases) {
    // A backslash in front of the buffer must never be seen.
    wchar_t storage[16] = L"\\";
    wchar_t* buffer = storage + 1;
    wcscpy(buffer, c.text);
    SpecOutput output = {buffer, 15, wcslen(c.text)};
    removeTrailingBackslashes(&output);
    EXPECT_STREQ(buffer, c.result);
    EXPECT_EQ(output.length, wcslen(c.result));
    EXPECT_EQ(storage[0], L'\\');
  }
}

// ---- Expansion against the real system ---------------------------------------------------

enum class Outcome { True, False, Abort };

struct ExpansionCase {
  std::wstring spec;
  uint64_t capacity;
  // "NAME=value" settings on top of the baseline: no launcher variable, TMP and TEMP C:\Temp.
  std::vector<std::wstring> environment;
  Outcome outcome;
  std::wstring output;  // for True and False
  const wchar_t* argv0 = L"C:\\apps\\tool.exe";
};

class RuntimeSpecTest : public testing::Test {
 protected:
  EnvironmentGuard guard_{{kParent, kStart, kTimeUs, kRandom, L"TMP", L"TEMP"}};

  RuntimeSpecTest() {
    // msvcrt builds its wide environment copy on first use, from the Win32 environment of
    // that moment; build it now, so that it shows only what publication hands to it.
    _wgetenv(L"PATH");
  }

  // The baseline of every case, then the case's own settings; Win32 environment only, which
  // is all that expansion reads and what a child process inherits.
  static void applyEnvironment(const std::vector<std::wstring>& settings) {
    for (const wchar_t* name : {kParent, kStart, kTimeUs, kRandom}) {
      EnvironmentGuard::setWin32(name, std::nullopt);
    }
    EnvironmentGuard::setWin32(L"TMP", L"C:\\Temp");
    EnvironmentGuard::setWin32(L"TEMP", L"C:\\Temp");
    for (const std::wstring& setting : settings) {
      size_t equals = setting.find(L'=');
      EnvironmentGuard::setWin32(setting.substr(0, equals), setting.substr(equals + 1));
    }
  }

  // Expands in this process with argv0 as the first element of the argument vector.
  static bool expandWithProgram(const wchar_t* argv0, const std::wstring& spec, uint64_t capacity,
                                std::wstring* output) {
    std::vector<wchar_t> buffer(capacity + 16, L'#');
    std::wstring program = argv0;
    wchar_t* vector[] = {program.data(), nullptr};
    wchar_t** savedVector = __wargv;
    __wargv = vector;
    bool result = expandRuntimeSpec(buffer.data(), spec.c_str(), capacity);
    __wargv = savedVector;
    for (uint64_t i = capacity; i < buffer.size(); i++) {
      EXPECT_EQ(buffer[i], L'#') << "written past the capacity at " << i;
    }
    *output = buffer.data();
    return result;
  }

  // Expands in a fresh runtime_spec_probe process whose argv[0] is argv0.
  static RunResult expandInProbe(const wchar_t* argv0, const std::wstring& spec, uint64_t capacity) {
    return runProcess(testProgramPath(L"runtime_spec_probe.exe"),
                      std::wstring(argv0) + L" \"" + spec + L"\" " + std::to_wstring(capacity));
  }

  // A folder as SHGetFolderPathW gives it, without trailing backslashes.
  static std::wstring folder(int csidl) {
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    std::wstring result = path;
    while (!result.empty() && result.back() == L'\\') result.pop_back();
    return result;
  }
};

TEST_F(RuntimeSpecTest, ExpansionOutcomes) {
  const std::wstring ownId = std::to_wstring(GetCurrentProcessId());
  const std::wstring home = folder(CSIDL_PROFILE);
  const std::wstring cache = folder(CSIDL_LOCAL_APPDATA);
  const std::wstring parent = L"BRAXEL_ONEFILE_PARENT=4242";
  const Outcome T = Outcome::True, F = Outcome::False, A = Outcome::Abort;
  const std::vector<ExpansionCase> cases = {
      {L"", 4096, {}, T, L""},
      {L"", 1, {}, T, L""},
      // Names match ignoring case.
      {L"{TEMP}|{temp}|{Temp}", 4096, {}, T, L"C:\\Temp|C:\\Temp|C:\\Temp"},
      {L"{PID}{Pid}{pid}", 4096, {parent}, T, L"424242424242"},
      {L"{program}", 4096, {}, T, L"C:\\apps\\tool.exe"},
      {L"{home}|{Cache_Dir}", 4096, {}, T, home + L"|" + cache},
      // Published values are copied as they are, without any test of their form.
      {L"{random}/{Time_Us}/{time}", 4096,
       {L"BRAXEL_ONEFILE_RANDOM=IQHFT9HQGrI", L"BRAXEL_ONEFILE_TIME_US=not-a-time",
        L"BRAXEL_ONEFILE_START=x y"},
       T, L"IQHFT9HQGrI/not-a-time/x y"},
      // Unknown names, including near misses, stop the expansion there.
      {L"abc{FOO}def", 4096, {}, F, L"abc"},
      {L"abc{}def", 4096, {}, F, L"abc"},
      {L"{TEMP }", 4096, {}, F, L""},
      {L"{PROGRAM.DIR}", 4096, {}, F, L""},
      {L"{HOMEX}", 4096, {}, F, L""},
      // Unclosed and nested braces; a stray closing brace.
      {L"abc{TEMP", 4096, {}, T, L"abc"},
      {L"{X{PID}", 4096, {parent}, T, L"4242"},
      {L"{PID}}", 4096, {parent}, F, L"4242"},
      // Literal text: capacity - 1 characters fit exactly, one more gives false.
      {L"abcd", 5, {}, T, L"abcd"},
      {L"abcde", 5, {}, F, L"abcd"},
      {L"a", 1, {}, F, L""},
      {L"{PID}x", 6, {parent}, T, L"4242x"},
      {L"{PID}x", 5, {parent}, F, L"4242"},
      // A placeholder value: exact fit, and one character over ends the process.
      {L"{PID}", 5, {parent}, T, L"4242"},
      {L"{PID}", 4, {parent}, A},
      {L"ab{PID}", 6, {parent}, A},
      {L"{PROGRAM}", 17, {}, T, L"C:\\apps\\tool.exe"},
      {L"{PROGRAM}", 16, {}, A},
      {L"{RANDOM}", 12, {L"BRAXEL_ONEFILE_RANDOM=IQHFT9HQGrI"}, T, L"IQHFT9HQGrI"},
      {L"{RANDOM}", 11, {L"BRAXEL_ONEFILE_RANDOM=IQHFT9HQGrI"}, A},
      {L"{RANDOM}", 11, {}, A},
      {L"{TIME_US}", 6, {}, A},
      {L"{TIME}", 18, {}, A},
      {L"{HOME}", home.size(), {}, A},
      {L"{HOME}", home.size() + 1, {}, T, home},
      // {PID}: the parent's digits, else this process's own id; anything but digits aborts.
      {L"{PID}", 4096, {}, T, ownId},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT="}, T, ownId},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT=0042"}, T, L"0042"},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT=+4242"}, A},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT=-4242"}, A},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT=42a"}, A},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT=42 42"}, A},
      {L"{PID}", 4096, {L"BRAXEL_ONEFILE_PARENT= 4242"}, A},
      // {PROGRAM_BASE} and {PROGRAM_DIR}.
      {L"{PROGRAM_BASE}", 4096, {}, T, L"C:\\apps\\tool", L"C:\\apps\\tool.EXE"},
      {L"{PROGRAM_BASE}", 4096, {}, T, L"", L".exe"},
      {L"{PROGRAM_BASE}", 4096, {}, T, L"exe", L"exe"},
      {L"{PROGRAM_BASE}", 4096, {}, T, L"C:\\apps\\tool", L"C:\\apps\\tool"},
      {L"{PROGRAM_BASE}", 4096, {}, T, L"tool.exe", L"tool.exe.exe"},
      {L"{PROGRAM_BASE}", 4096, {}, T, L"C:\\apps\\tool.com", L"C:\\apps\\tool.com"},
      {L"{PROGRAM_DIR}", 4096, {}, T, L"C:\\apps", L"C:\\apps\\tool.exe"},
      {L"{PROGRAM_DIR}", 4096, {}, T, L"C:", L"C:\\tool.exe"},
      {L"{PROGRAM_DIR}", 4096, {}, T, L"tool.exe", L"tool.exe"},
      {L"{PROGRAM_DIR}|{PROGRAM_BASE}.log", 4096, {}, T, L"C:\\apps|C:\\apps\\tool.log"},
      // The nested expansion needs room for the whole path before anything is cut off.
      {L"{PROGRAM_BASE}", 17, {}, T, L"C:\\apps\\tool"},
      {L"{PROGRAM_BASE}", 16, {}, A},
      {L"{PROGRAM_DIR}", 16, {}, A},
      // A backslash the cut leaves at the end belongs to the output.
      {L"x{PROGRAM_DIR}", 4096, {}, T, L"xC:\\apps\\", L"C:\\apps\\\\tool.exe"},
      // {TEMP}: trailing backslashes go, whoever wrote them; a temporary directory that does not
      // fit the room contributes nothing and is no failure.
      {L"{TEMP}\\x", 4096, {}, T, L"C:\\Temp\\x"},
      {L"{TEMP}", 9, {}, T, L"C:\\Temp"},
      {L"{TEMP}", 8, {}, T, L""},
      {L"C:\\{TEMP}", 5, {}, T, L"C:"},
      {L"C:\\\\\\{TEMP}", 6, {}, T, L"C:"},
      {L"\\\\{TEMP}", 3, {}, T, L""},
      // Only backslashes at the very end go.
      {L"{TEMP}\\{TEMP}", 4096, {}, T, L"C:\\Temp\\C:\\Temp"},
      {L"{TEMP}", 4096, {L"TMP=C:\\Temp\\\\\\"}, T, L"C:\\Temp"},
      {L"{TEMP}", 4096, {L"TMP=D:\\"}, T, L"D:"},
  };
  for (const ExpansionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "spec " << utf8Of(c.spec) << ", capacity " << c.capacity
                                    << ", argv[0] " << utf8Of(c.argv0));
    applyEnvironment(c.environment);
    if (c.outcome == Outcome::Abort) {
      // The process ends abnormally: exit code 3, nothing written by the launcher.
      RunResult result = expandInProbe(c.argv0, c.spec, c.capacity);
      ASSERT_TRUE(result.started);
      EXPECT_EQ(result.exitCode, 3u);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "");
      continue;
    }
    std::wstring output;
    EXPECT_EQ(expandWithProgram(c.argv0, c.spec, c.capacity, &output), c.outcome == Outcome::True);
    EXPECT_EQ(utf8Of(output), utf8Of(c.output));
  }
}

TEST_F(RuntimeSpecTest, ProgramPlaceholdersNeedAnArgumentVector) {
  for (const wchar_t* spec : {L"{PROGRAM}", L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"}) {
    SCOPED_TRACE(utf8Of(spec));
    RunResult result = expandInProbe(L"tool.exe", spec, 4096);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.standardOutput, wcscmp(spec, L"{PROGRAM_BASE}") == 0 ? "true|tool" : "true|tool.exe");
    for (const wchar_t* mode : {L"no-argv0", L"no-vector"}) {
      RunResult missing = runProcess(testProgramPath(L"runtime_spec_probe.exe"),
                                     std::wstring(L"tool.exe \"") + spec + L"\" 4096 " + mode);
      EXPECT_EQ(missing.exitCode, 3u) << utf8Of(mode);
      EXPECT_EQ(missing.standardOutput, "");
      EXPECT_EQ(missing.standardError, "");
    }
  }
}

TEST_F(RuntimeSpecTest, PublishedValuesGiveTheWorkedExampleWithoutWritingTheEnvironment) {
  applyEnvironment({L"BRAXEL_ONEFILE_PARENT=4242", L"BRAXEL_ONEFILE_TIME_US=123456",
                    L"BRAXEL_ONEFILE_RANDOM=IQHFT9HQGrI"});
  std::wstring output;
  ASSERT_TRUE(expandWithProgram(L"tool.exe", kExtractionDirectorySpec, 4096, &output));
  EXPECT_EQ(utf8Of(output), "C:\\Temp\\onefile_4242_123456_IQHFT9HQGrI");
  // Publication would have reached this program's C runtime too; it saw nothing.
  EXPECT_EQ(_wgetenv(kTimeUs), nullptr);
  EXPECT_EQ(_wgetenv(kRandom), nullptr);
  EXPECT_FALSE(EnvironmentGuard::read(kStart).has_value());
}

TEST_F(RuntimeSpecTest, FreshValuesArePublishedBeforeUse) {
  applyEnvironment({});
  std::wstring output;
  ASSERT_TRUE(expandWithProgram(L"tool.exe", L"{TIME_US}|{RANDOM}|{TIME}", 4096, &output));
  std::optional<std::wstring> timeUs = EnvironmentGuard::read(kTimeUs);
  std::optional<std::wstring> random = EnvironmentGuard::read(kRandom);
  std::optional<std::wstring> start = EnvironmentGuard::read(kStart);
  ASSERT_TRUE(timeUs && random && start);
  EXPECT_EQ(utf8Of(output), utf8Of(*timeUs + L"|" + *random + L"|" + *start));
  EXPECT_EQ(timeUs->size(), 6u);
  EXPECT_EQ(timeUs->find_first_not_of(L"0123456789"), std::wstring::npos);
  EXPECT_EQ(random->size(), 11u);
  EXPECT_EQ(random->find_first_not_of(kAlphabet), std::wstring::npos);
  EXPECT_EQ(start->size(), 18u);
  EXPECT_EQ(start->find_first_not_of(L"0123456789"), std::wstring::npos);
  // This program's C runtime got them as well.
  ASSERT_NE(_wgetenv(kRandom), nullptr);
  EXPECT_EQ(std::wstring(_wgetenv(kRandom)), *random);

  // An unknown name stops the expansion before a later placeholder computes anything.
  applyEnvironment({});
  EXPECT_FALSE(expandWithProgram(L"tool.exe", L"{FOO}{RANDOM}{TIME}", 4096, &output));
  EXPECT_FALSE(EnvironmentGuard::read(kRandom).has_value());
  EXPECT_FALSE(EnvironmentGuard::read(kStart).has_value());
}

TEST_F(RuntimeSpecTest, FreshValuesReachTheEnvironmentEvenWhenTheirAppendEndsTheProcess) {
  applyEnvironment({});
  struct Case {
    const wchar_t* spec;
    uint64_t capacity;
    size_t randomLength, timeUsLength, startLength;  // of the values published before the end
  };
  const Case cases[] = {
      {L"{RANDOM}", 11, 11, 0, 0},
      {L"{TIME_US}", 6, 0, 6, 0},
      {L"{TIME}", 18, 0, 0, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8Of(c.spec));
    RunResult result = runProcess(testProgramPath(L"runtime_spec_probe.exe"),
                                  std::wstring(L"tool.exe ") + c.spec + L" " +
                                      std::to_wstring(c.capacity) + L" show-on-abort");
    EXPECT_EQ(result.exitCode, 3u);
    EXPECT_EQ(result.standardError, "");
    // "aborted|RANDOM|TIME_US|START"
    std::vector<size_t> lengths;
    size_t start = result.standardOutput.find('|');
    ASSERT_EQ(result.standardOutput.substr(0, start), "aborted");
    while (start != std::string::npos) {
      size_t next = result.standardOutput.find('|', start + 1);
      lengths.push_back((next == std::string::npos ? result.standardOutput.size() : next) - start - 1);
      start = next;
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{c.randomLength, c.timeUsLength, c.startLength}))
        << result.standardOutput;
  }
}

TEST_F(RuntimeSpecTest, ExtractionDirectoryIsStableInTheProcessAndItsChildren) {
  // As a parent run prepares it: its own id published, no values from before.
  // The real temporary directory stays as it is.
  for (const wchar_t* name : {kStart, kTimeUs, kRandom}) {
    EnvironmentGuard::setWin32(name, std::nullopt);
  }
  EnvironmentGuard::setWin32(kParent, std::to_wstring(GetCurrentProcessId()));
  std::wstring first;
  std::wstring second;
  ASSERT_TRUE(expandWithProgram(L"tool.exe", kExtractionDirectorySpec, 4096, &first));
  ASSERT_TRUE(expandWithProgram(L"tool.exe", kExtractionDirectorySpec, 4096, &second));
  EXPECT_EQ(utf8Of(second), utf8Of(first));
  EXPECT_NE(first.find(L"\\onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_"),
            std::wstring::npos)
      << utf8Of(first);

  // A child started now inherits the published values and arrives at the same directory.
  RunResult child = expandInProbe(L"child.exe", kExtractionDirectorySpec, 4096);
  EXPECT_EQ(child.exitCode, 0u);
  EXPECT_EQ(child.standardOutput, "true|" + utf8Of(first));
}

}  // namespace
