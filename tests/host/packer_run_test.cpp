// 'pack --run' and '--subsystem' as braxel-pack sees them: the launcher's subsystem field, the
// program first in the file table, the program field as list shows it, and the refusals.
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

// The program leads the file table, the rest follows by name, and list shows the program
// field as packed, placeholders unexpanded; verify accepts the result, and a --main launcher
// lists no program.
TEST(PackerRunTest, TheProgramLeadsTheTableAndListShowsWhatItRunsWith) {
  fs::path directory = makeTestDirectory("packer_run_table");
  fs::path app = directory / "app";
  writeTreeFile(app, "bin/tool.exe", readFileBytes(runProbe("console")));
  writeTreeFile(app, "a.txt", "a");
  fs::path output = directory / "out.exe";
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--run", "bin/tool.exe", "--arg", "-I", "--arg",
                                        "{DIR}\\app\\main.py", "--env", "APP_DATA={DIR}\\data {{literal}}",
                                        "--env-prepend", "PATH={DIR}\\bin;{EXE_DIR}", "--arg", "{EXE}", "-o",
                                        output.string(), "-q"});
  ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
  ProcessResult listed = runBraxelPack({"list", output.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
  std::istringstream lines(listed.standardOutput);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_GE(all.size(), 10u) << listed.standardOutput;
  EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.begin() + 7),
            (std::vector<std::string>{"runs bin\\tool.exe", "argument -I", "argument {DIR}\\app\\main.py",
                                      "argument {EXE}", "variable APP_DATA={DIR}\\data {{literal}}",
                                      "prepended PATH={DIR}\\bin;{EXE_DIR}"}))
      << listed.standardOutput;
  EXPECT_NE(all[8].find("bin\\tool.exe"), std::string::npos) << listed.standardOutput;
  EXPECT_NE(all[9].find("a.txt"), std::string::npos) << listed.standardOutput;
  ProcessResult verified = runBraxelPack({"verify", output.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.standardError;

  writeTreeFile(app, "main.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll"));
  ASSERT_EQ(runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", output.string(), "-q"}).exitCode, 0);
  listed = runBraxelPack({"list", output.string()});
  EXPECT_EQ(listed.standardOutput.find("runs "), std::string::npos) << listed.standardOutput;
  EXPECT_EQ(listed.standardOutput.find("\nflags"), listed.standardOutput.find('\n')) << listed.standardOutput;
}

TEST(PackerRunTest, WhatTheLauncherCannotStartIsRefused) {
  fs::path directory = makeTestDirectory("packer_run_refusals");
  std::string program = readFileBytes(runProbe("console"));
  std::string x86Program = program;
  uint32_t pe = static_cast<uint8_t>(program[0x3C]) | static_cast<uint8_t>(program[0x3D]) << 8;
  x86Program[pe + 4] = '\x4C';
  x86Program[pe + 5] = '\x01';
  const std::vector<std::pair<std::string, std::string>> tool = {{"tool.exe", program}};
  const std::string run = "--run";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // the application's files
    std::vector<std::string> options;
    std::vector<std::string> messageParts;
  } cases[] = {
      {"a missing program", tool, {run, "other.exe"}, {"other.exe'", "is not a file in the application directory"}},
      {"the program in other letter case", {{"bin/tool.exe", program}}, {run, "BIN/TOOL.EXE"},
       {"BIN/TOOL.EXE' is not a file", "bin/tool.exe' is, in other letter case: name it with --run as it is written"}},
      {"the program by an absolute path", tool, {run, "/opt/app/tool.exe"},
       {"--run '/opt/app/tool.exe' is an absolute path; name the file by its path relative to the application "
        "directory"}},
      {"a DLL", {{"tool.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll")}},
       {run, "tool.dll"}, {"tool.dll'", "is a DLL", "--main"}},
      {"a 32-bit program", {{"tool.exe", x86Program}}, {run, "tool.exe"}, {"tool.exe'", "32-bit x86"}},
      {"a text file", {{"tool.exe", "echo hi"}}, {run, "tool.exe"}, {"tool.exe'", "no 'MZ' header"}},
      {"--main and --run", tool, {run, "tool.exe", "--main", "tool.exe"}, {"--main and --run exclude each other"}},
      {"an unknown subsystem", tool, {run, "tool.exe", "--subsystem", "posix"},
       {"--subsystem takes 'windows' or 'console', not 'posix'"}},
      {"--cache with --run", tool, {run, "tool.exe", "--cache"},
       {"--cache is for a --main application; a --run program is unpacked for every start"}},
      {"--arg without --run", {{"main.dll", "x"}}, {"--main", "main.dll", "--arg", "x"},
       {"--arg, --env and --env-prepend are for the program of --run"}},
      {"an unknown placeholder", tool, {run, "tool.exe", "--arg", "{DIR}\\{HOME}"},
       {"--arg '{DIR}\\{HOME}' uses the placeholder {HOME}", "{DIR}, {EXE} and {EXE_DIR}"}},
      {"a placeholder in the wrong case", tool, {run, "tool.exe", "--env", "A={dir}"},
       {"--env 'A={dir}' uses the placeholder {dir}"}},
      {"a lone closing brace", tool, {run, "tool.exe", "--arg", "a}b"}, {"--arg 'a}b' has a lone '}'"}},
      {"an unclosed brace", tool, {run, "tool.exe", "--env-prepend", "PATH={DIR"},
       {"--env-prepend 'PATH={DIR' has a lone '{'"}},
      {"a variable without a value", tool, {run, "tool.exe", "--env", "NAME"}, {"--env 'NAME' is not NAME=VALUE"}},
      {"a variable without a name", tool, {run, "tool.exe", "--env", "=C:=x"}, {"--env '=C:=x' is not NAME=VALUE"}},
      {"a placeholder in a name", tool, {run, "tool.exe", "--env", "{DIR}=x"}, {"brace in the variable's name"}},
      {"a launcher variable", tool, {run, "tool.exe", "--env", "braxel_onefile_parent=1"},
       {"variable of the launcher's own"}},
      {"invalid UTF-8", tool, {run, "tool.exe", "--arg", "\xff"}, {"is not valid UTF-8"}},
      {"more than the launcher holds", tool, {run, "tool.exe", "--arg", std::string(8180, 'x')},
       {"take 8193 UTF-16 units in the launcher, which holds at most 8192"}},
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
  // One unit less fits.
  fs::path app = directory / "app";
  fs::remove_all(app);
  writeTreeFile(app, "tool.exe", program);
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--run", "tool.exe", "--arg", std::string(8179, 'x'),
                                        "-o", (directory / "fits.exe").string(), "-q"});
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
}

}  // namespace
