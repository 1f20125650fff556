// Main modules built with braxel_add_main_module, from C and from C++, run in a packed
// executable: the entry point at ordinal 1 gets the arguments and the module's path, and its
// result is the exit code.
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

TEST(MainModuleKitTest, ModulesBuiltFromCAndCppRun) {
  fs::path directory = makeTestDirectory("main_module_kit");
  const struct {
    const char* module;
    const char* output;
  } cases[] = {
      {"kit_c.dll", "C module kit_c.dll, last argument three words\r\n"},
      {"kit_cpp.dll", "C++ module kit_cpp.dll, last argument three words\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.module);
    fs::path app = directory / "app";
    fs::remove_all(app);
    writeTreeFile(app, c.module, readFileBytes(windowsBuildDirectory() / "kit" / c.module));
    fs::path executable = directory / "kit.exe";
    ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", c.module, "-o", executable.string(), "-q",
                                          "--subsystem", "console"});
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    ProcessResult result = runUnderWine(executable, {"one", "three words"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, "");
  }
}

}  // namespace
