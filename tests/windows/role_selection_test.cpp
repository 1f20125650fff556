// Role selection and the extraction directory, decided by real processes: the probe runs the
// launcher's steps and reports, other live processes stand in for the parent.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace {

using Report = std::map<std::string, std::string>;
using Overrides = std::map<std::wstring, std::optional<std::wstring>>;

// Values a previous launch could have left behind; a parent run must not reuse them.
const wchar_t kStaleStart[] = L"133500000001234567";
const wchar_t kStaleTimeUs[] = L"123456";
const wchar_t kStaleRandom[] = L"IQHFT9HQGrI";

// This process's environment with the stale values and then overrides applied.
std::vector<std::wstring> environmentWithStaleValues(const Overrides& overrides) {
  Overrides all = {{L"BRAXEL_ONEFILE_PARENT", std::nullopt},
                   {L"BRAXEL_ONEFILE_START", kStaleStart},
                   {L"BRAXEL_ONEFILE_TIME_US", kStaleTimeUs},
                   {L"BRAXEL_ONEFILE_RANDOM", kStaleRandom}};
  for (const auto& [name, value] : overrides) all[name] = value;
  return environmentWith(all);
}

// The reports in the output, in order; each begins with its "role" line. Paths and values come
// back from hex; an absent variable reads "<unset>".
std::vector<Report> parseReports(const std::string& output) {
  std::vector<Report> reports;
  size_t position = 0;
  while (position < output.size()) {
    size_t end = output.find("\r\n", position);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(position, end - position);
    position = end + 2;
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space);
    std::string value = line.substr(space + 1);
    if (key == "module" || key == "directory" || key.rfind("BRAXEL_", 0) == 0) {
      value = value == "unset" ? "<unset>" : utf8Of(fromHex(value));
    }
    if (key == "role") reports.emplace_back();
    if (!reports.empty()) reports.back()[key] = value;
  }
  return reports;
}

std::wstring probePath() { return testProgramPath(L"role_probe.exe"); }

RunResult runProbe(const std::wstring& application, const std::wstring& arguments,
                   const Overrides& overrides = {}) {
  return runProcess(application, L"\"" + application + L"\" " + arguments,
                    environmentWithStaleValues(overrides));
}

std::string temporaryDirectory() {
  wchar_t temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  std::wstring text(temp, length);
  if (!text.empty() && text.back() == L'\\') text.pop_back();
  wchar_t full[4096];
  GetFullPathNameW(text.c_str(), 4096, full, nullptr);
  return utf8Of(full);
}

bool isDecimal(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A parent run: its own id published, the stale values replaced by fresh ones, START gone,
// and the directory built from exactly these values.
void expectFreshParent(const Report& report) {
  EXPECT_EQ(report.at("role"), "parent");
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_PARENT"), report.at("pid"));
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_START"), "<unset>");
  EXPECT_TRUE(isDecimal(report.at("BRAXEL_ONEFILE_TIME_US"), 6));
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_RANDOM").size(), 11u);
  EXPECT_NE(report.at("BRAXEL_ONEFILE_RANDOM"), utf8Of(kStaleRandom));
  EXPECT_EQ(report.at("directory"), temporaryDirectory() + "\\onefile_" + report.at("pid") + "_" +
                                        report.at("BRAXEL_ONEFILE_TIME_US") + "_" +
                                        report.at("BRAXEL_ONEFILE_RANDOM"));
}

// A child run: nothing changed, the directory built from the inherited values.
void expectChildOf(const Report& report, const std::string& parentId) {
  EXPECT_EQ(report.at("role"), "child");
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_PARENT"), parentId);
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_START"), utf8Of(kStaleStart));
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_TIME_US"), utf8Of(kStaleTimeUs));
  EXPECT_EQ(report.at("BRAXEL_ONEFILE_RANDOM"), utf8Of(kStaleRandom));
  EXPECT_EQ(report.at("directory"), temporaryDirectory() + "\\onefile_" + parentId + "_" +
                                        utf8Of(kStaleTimeUs) + "_" + utf8Of(kStaleRandom));
}

TEST(RoleSelectionTest, AParentVariableThatNamesNoProcessGivesAFreshParentRun) {
  const std::optional<std::wstring> values[] = {
      std::nullopt, L"", L"abc", L"-", L"+", L" ",
      // Beyond 32 bits, either way.
      L"2147483648", L"-2147483649", L"99999999999999999999",
      // Ids that no process has.
      L"0", L"-4",
  };
  for (const std::optional<std::wstring>& value : values) {
    SCOPED_TRACE(value ? "'" + utf8Of(*value) + "'" : std::string("unset"));
    RunResult result = runProbe(probePath(), L"report", {{L"BRAXEL_ONEFILE_PARENT", value}});
    ASSERT_EQ(result.exitCode, 0u) << result.standardOutput << result.standardError;
    std::vector<Report> reports = parseReports(result.standardOutput);
    ASSERT_EQ(reports.size(), 1u);
    expectFreshParent(reports[0]);
    EXPECT_EQ(result.standardError, "");
  }
}

TEST(RoleSelectionTest, AProcessOfAnotherExecutableOrOneThatHasEndedIsNoParent) {
  // This test program is alive and runs another executable.
  RunResult other = runProbe(probePath(), L"report",
                             {{L"BRAXEL_ONEFILE_PARENT", std::to_wstring(GetCurrentProcessId())}});
  std::vector<Report> reports = parseReports(other.standardOutput);
  ASSERT_EQ(reports.size(), 1u) << other.standardOutput;
  expectFreshParent(reports[0]);

  // A process of this very executable that has ended. Its handle stays open here, so that its
  // id cannot go to another process meanwhile.
  std::wstring probe = probePath();
  std::wstring commandLine = L"\"" + probe + L"\" exit";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ended = {};
  ASSERT_TRUE(CreateProcessW(probe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &ended));
  WaitForSingleObject(ended.hProcess, INFINITE);
  RunResult afterEnd = runProbe(probe, L"report",
                                {{L"BRAXEL_ONEFILE_PARENT", std::to_wstring(ended.dwProcessId)}});
  CloseHandle(ended.hThread);
  CloseHandle(ended.hProcess);
  reports = parseReports(afterEnd.standardOutput);
  ASSERT_EQ(reports.size(), 1u) << afterEnd.standardOutput;
  expectFreshParent(reports[0]);
}

std::wstring upperCase(std::wstring text) {
  for (wchar_t& c : text) c = towupper(c);
  return text;
}

// A copy of the probe in a directory of its own: the same bytes, another executable.
class CopiedProbe {
 public:
  CopiedProbe() : path_(directory_.path().wstring() + L"\\role_probe.exe") {
    CopyFileW(probePath().c_str(), path_.c_str(), FALSE);
  }
  const std::wstring& path() const { return path_; }

 private:
  TemporaryDirectory directory_{L"role_copy"};
  std::wstring path_;
};

struct PairCase {
  const char* name;
  std::wstring holder;  // the live process named by the variable
  std::wstring tested;  // the process whose role is decided
  const wchar_t* form;  // how the holder's id is written
  const char* role;
  bool expansionAborts;  // a child whose inherited id is not plain digits
};

TEST(RoleSelectionTest, OnlyALiveProcessOfThisVeryExecutableMakesAChildRun) {
  std::wstring probe = probePath();
  size_t slash = probe.rfind(L'\\');
  wchar_t shortDirectory[4096];
  ASSERT_GT(GetShortPathNameW(probe.substr(0, slash).c_str(), shortDirectory, 4096), 0u);
  std::wstring shortSpelling = std::wstring(shortDirectory) + probe.substr(slash);
  CopiedProbe copy;

  const PairCase cases[] = {
      {"same path", probe, probe, L"exact", "child", false},
      {"short directory names", shortSpelling, probe, L"exact", "child", false},
      {"upper case", upperCase(probe), probe, L"exact", "child", false},
      {"prefixed", L"\\\\?\\" + probe, probe, L"exact", "child", false},
      {"a copy is another executable", copy.path(), probe, L"exact", "parent", false},
      {"the original is another executable for the copy", probe, copy.path(), L"exact",
       "parent", false},
      // wcstol reads leading blanks and a sign, so these still name the holder; the inherited
      // value then holds no plain digits, which the spec expansion refuses.
      {"leading blanks", probe, probe, L"blank", "child", true},
      {"plus sign", probe, probe, L"plus", "child", true},
      // Anything after the number, or a value beyond 32 bits, names nothing.
      {"trailing letter", probe, probe, L"letter", "parent", false},
      {"trailing blank", probe, probe, L"trailing_blank", "parent", false},
      {"id plus 2^32", probe, probe, L"wrapped", "parent", false},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = runProbe(probe, L"pair \"" + c.holder + L"\" \"" + c.tested + L"\" " + c.form);
    ASSERT_TRUE(result.started);
    std::vector<Report> reports = parseReports(result.standardOutput);
    ASSERT_EQ(reports.size(), 1u) << result.standardOutput;
    EXPECT_EQ(reports[0].at("role"), c.role);
    if (c.expansionAborts) {
      EXPECT_EQ(result.exitCode, 3u);
      EXPECT_EQ(reports[0].size(), 1u);  // nothing after the role line
    } else if (std::string(c.role) == "child") {
      EXPECT_EQ(result.exitCode, 0u);
      expectChildOf(reports[0], reports[0].at("BRAXEL_ONEFILE_PARENT"));
    } else {
      EXPECT_EQ(result.exitCode, 0u);
      expectFreshParent(reports[0]);
    }
    EXPECT_EQ(result.standardError, "");
  }
}

TEST(RoleSelectionTest, ParentAndChildOfOneLaunchAgreeOnTheDirectory) {
  RunResult result = runProbe(probePath(), L"launch");
  ASSERT_EQ(result.exitCode, 0u) << result.standardOutput;
  std::vector<Report> reports = parseReports(result.standardOutput);
  ASSERT_EQ(reports.size(), 2u) << result.standardOutput;
  const Report& parent = reports[0];
  const Report& child = reports[1];
  expectFreshParent(parent);
  EXPECT_EQ(child.at("role"), "child");
  EXPECT_NE(child.at("pid"), parent.at("pid"));
  EXPECT_EQ(child.at("directory"), parent.at("directory"));
  // The child changes none of the variables.
  for (const char* name : {"BRAXEL_ONEFILE_PARENT", "BRAXEL_ONEFILE_START",
                           "BRAXEL_ONEFILE_TIME_US", "BRAXEL_ONEFILE_RANDOM"}) {
    EXPECT_EQ(child.at(name), parent.at(name)) << name;
  }
  EXPECT_EQ(result.standardError, "");
}

}  // namespace
