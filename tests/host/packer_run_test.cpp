// 'pack --run' and '--subsystem' as braxel-pack sees them: the launcher's subsystem field, the
// runner and the name of its program in the file table, and the refusals.
#include <gtest/gtest.h>

#include "packer/pe/pe_image.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kGuiSubsystem = 2, kConsoleSubsystem = 3;

// The subsystem field of the optional header of the image at path.
uint16_t subsystemOf(const fs::path& path) {
  std::string image = readFileBytes(path);
  if (image.size() < 0x40) return 0;
  uint32_t pe = static_cast<uint8_t>(image[0x3C]) | static_cast<uint8_t>(image[0x3D]) << 8;
  uint64_t field = uint64_t{pe} + 24 + 68;
  if (field + 2 > image.size()) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(image[field]) | static_cast<uint8_t>(image[field + 1]) << 8);
}

fs::path runProbe(const std::string& subsystem) {
  return windowsBuildDirectory() / "run_programs" / ("run_probe_" + subsystem + ".exe");
}

TEST(PackerRunTest, TheLaunchersSubsystemIsChosenByOptionOrProgram) {
  EXPECT_EQ(subsystemOf(windowsBuildDirectory() / "launcher-gui.exe"), kGuiSubsystem);
  EXPECT_EQ(subsystemOf(windowsBuildDirectory() / "launcher-console.exe"), kConsoleSubsystem);

  fs::path directory = makeTestDirectory("packer_run_subsystem");
  fs::path app = directory / "app";
  writeTreeFile(app, "console.exe", readFileBytes(runProbe("console")));
  writeTreeFile(app, "gui.exe", readFileBytes(runProbe("gui")));
  writeTreeFile(app, "main.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll"));
  const struct {
    std::vector<std::string> options;
    uint16_t subsystem;
  } cases[] = {
      {{"--main", "main.dll"}, kGuiSubsystem},
      {{"--main", "main.dll", "--subsystem", "console"}, kConsoleSubsystem},
      {{"--run", "console.exe"}, kConsoleSubsystem},
      {{"--run", "gui.exe"}, kGuiSubsystem},
      {{"--run", "console.exe", "--subsystem", "windows"}, kGuiSubsystem},
      {{"--run", "gui.exe", "--subsystem", "console"}, kConsoleSubsystem},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const std::string& option : c.options) name += option + " ";
    SCOPED_TRACE(name);
    fs::path output = directory / "out.exe";
    std::vector<std::string> arguments = {"pack", app.string(), "-o", output.string(), "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProcessResult packed = runBraxelPack(arguments);
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    EXPECT_EQ(subsystemOf(output), c.subsystem);
  }
}

// The runner is the main module, the target file names the program, and the rest is the
// application as it was; verify accepts the result.
TEST(PackerRunTest, TheRunnerAndItsTargetLeadTheFileTable) {
  fs::path directory = makeTestDirectory("packer_run_table");
  fs::path app = directory / "app";
  writeTreeFile(app, "bin/tool.exe", readFileBytes(runProbe("console")));
  writeTreeFile(app, "a.txt", "a");
  fs::path output = directory / "out.exe";
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--run", "bin/tool.exe", "-o", output.string(), "-q"});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  ProcessResult listed = runBraxelPack({"list", output.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
  std::vector<std::string> names;
  std::istringstream lines(listed.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    for (const char* name : {"braxel-onefile-runner.dll", "a.txt", "bin\\tool.exe", "braxel-onefile-runner.target"}) {
      if (line.size() >= std::string(name).size() && line.compare(line.size() - std::string(name).size(),
                                                                  std::string::npos, name) == 0) {
        names.push_back(name);
      }
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"braxel-onefile-runner.dll", "a.txt", "bin\\tool.exe",
                                             "braxel-onefile-runner.target"}))
      << listed.standardOutput;
  ProcessResult verified = runBraxelPack({"verify", output.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.standardError;
  fs::path extracted = directory / "extracted";
  // extract leaves the runner's files out and reads the program's name from the target file.
  ProcessResult extract = runBraxelPack({"extract", output.string(), extracted.string()});
  ASSERT_EQ(extract.exitCode, 0) << extract.standardError;
  EXPECT_NE(extract.standardError.find("pack the directory again with --run 'bin/tool.exe'\n"), std::string::npos)
      << extract.standardError;
  EXPECT_FALSE(fs::exists(extracted / "braxel-onefile-runner.target"));
}

TEST(PackerRunTest, WhatTheRunnerCannotStartOrWouldOverwriteIsRefused) {
  fs::path directory = makeTestDirectory("packer_run_refusals");
  std::string program = readFileBytes(runProbe("console"));
  std::string x86Program = program;
  uint32_t pe = static_cast<uint8_t>(program[0x3C]) | static_cast<uint8_t>(program[0x3D]) << 8;
  x86Program[pe + 4] = '\x4C';
  x86Program[pe + 5] = '\x01';
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // the application's files
    std::vector<std::string> options;
    std::vector<std::string> messageParts;
  } cases[] = {
      {"the runner's name", {{"tool.exe", program}, {"braxel-onefile-runner.dll", "x"}}, {"--run", "tool.exe"},
       {"braxel-onefile-runner.dll'", "reserves for the runner"}},
      {"the target's name in other case", {{"tool.exe", program}, {"BRAXEL-ONEFILE-RUNNER.TARGET", "x"}},
       {"--run", "tool.exe"}, {"BRAXEL-ONEFILE-RUNNER.TARGET'", "reserves for the runner"}},
      {"a directory of the runner's name", {{"tool.exe", program}, {"braxel-onefile-runner.dll/x", "x"}},
       {"--run", "tool.exe"}, {"braxel-onefile-runner.dll'", "reserves for the runner"}},
      {"the runner's short alias", {{"tool.exe", program}, {"BRAXEL~1.DLL", "x"}}, {"--run", "tool.exe"},
       {"BRAXEL~1.DLL'", "short (8.3) alias"}},
      {"a missing program", {{"tool.exe", program}}, {"--run", "other.exe"},
       {"other.exe'", "is not a file in the application directory"}},
      {"the program in other letter case", {{"bin/tool.exe", program}}, {"--run", "BIN/TOOL.EXE"},
       {"BIN/TOOL.EXE' is not a file", "bin/tool.exe' is, in other letter case: name it with --run as it is written"}},
      {"the program by an absolute path", {{"tool.exe", program}}, {"--run", "/opt/app/tool.exe"},
       {"--run '/opt/app/tool.exe' is an absolute path; name the file by its path relative to the application "
        "directory"}},
      {"a DLL", {{"tool.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll")}},
       {"--run", "tool.dll"}, {"tool.dll'", "is a DLL", "--main"}},
      {"a 32-bit program", {{"tool.exe", x86Program}}, {"--run", "tool.exe"}, {"tool.exe'", "32-bit x86"}},
      {"a text file", {{"tool.exe", "echo hi"}}, {"--run", "tool.exe"}, {"tool.exe'", "no 'MZ' header"}},
      {"--main and --run", {{"tool.exe", program}}, {"--run", "tool.exe", "--main", "tool.exe"},
       {"--main and --run exclude each other"}},
      {"an unknown subsystem", {{"tool.exe", program}}, {"--run", "tool.exe", "--subsystem", "posix"},
       {"--subsystem takes 'windows' or 'console', not 'posix'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path app = directory / "app";
    fs::remove_all(app);
    for (const auto& [name, bytes] : c.files) writeTreeFile(app, name, bytes);
    std::vector<std::string> arguments = {"pack", app.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    expectRefusedWithoutOutput(directory, arguments, c.messageParts);
  }
}

}  // namespace
