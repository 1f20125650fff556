// A launcher must start on any Windows machine, and start fast: it imports KERNEL32 and
// msvcrt.dll only (the parent looks up what else it needs at run time), and its
// messages must go through msvcrt.dll's own printf family. Both templates.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/host_process.h"
#include "tests/support/launcher_builder.h"

namespace {

struct Imports {
  std::set<std::string> dlls;
  std::set<std::string> msvcrtFunctions;
};

Imports importsOf(const std::filesystem::path& image) {
  ProcessResult objdump = runHostProgram({"x86_64-w64-mingw32-objdump", "-p", image.string()});
  EXPECT_EQ(objdump.exitCode, 0) << objdump.standardError;
  std::istringstream lines(objdump.standardOutput);
  std::string line;
  Imports imports;
  std::string currentDll;
  while (std::getline(lines, line)) {
    size_t at = line.find("DLL Name: ");
    if (at != std::string::npos) {
      currentDll = line.substr(at + 10);
      imports.dlls.insert(currentDll);
      continue;
    }
    if (currentDll == "msvcrt.dll") {
      std::istringstream fields(line);
      std::string address, hint, name;  // "<vma> <hint> <name>"
      if (fields >> address >> hint >> name) imports.msvcrtFunctions.insert(name);
    }
  }
  return imports;
}

TEST(LauncherImportsTest, ImportsOnlySystemDllsAndMsvcrtPrintf) {
  std::filesystem::path directory = makeTestDirectory("launcher_imports");
  std::filesystem::path launcher = buildLauncher(directory, "imports", std::string(16, '\0'));
  for (const std::filesystem::path& image : {launcher, windowsBuildDirectory() / "launcher-console.exe"}) {
    SCOPED_TRACE(image.string());
    Imports imports = importsOf(image);
    // Exactly these: anything more would load in every start, and everything else is looked up
    // at run time by the role that needs it.
    EXPECT_EQ(imports.dlls, (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    EXPECT_TRUE(imports.msvcrtFunctions.count("fprintf")) << "messages must use msvcrt.dll's fprintf";
    EXPECT_TRUE(imports.msvcrtFunctions.count("puts"));
  }
}

}  // namespace
