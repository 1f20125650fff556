// The main module's result is the child's exit code and, through the parent, the launcher's:
// all 32 bits, read by a Windows-side runner because Wine hands Linux only the low 8.
#include <gtest/gtest.h>

#include "tests/support/launch_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

TEST(LaunchExitCodeTest, TheEntryPointsResultPassesThroughChildAndParentUnchanged) {
  fs::path directory = makeTestDirectory("launch_exit_code");
  fs::path launcher = buildApplication(directory, "app", {{u"main.dll", fixtureBytes("probe_main.dll")}});
  const struct {
    const char* result;
    uint32_t exitCode;
  } cases[] = {
      {"0", 0},
      {"3", 3},
      {"0xFFFFFFFB", 0xFFFFFFFBu},  // -5
      {"0x9ABCDEF0", 0x9ABCDEF0u},  // above 2^31
      {"0x80000001", 0x80000001u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    WineRunOptions options;
    options.environment["PROBE_MAIN_EXIT"] = c.result;
    LaunchResult result = runLauncherExactly(launcher, u"app one", directory, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
  }
}

}  // namespace
