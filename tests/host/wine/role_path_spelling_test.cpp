// Role selection where the executable's path itself is the question: reached through a
// symbolic link, and so deep that a child could not read its parent's image path whole.
// The links and deep directories are made on the host side; Wine 8.0's CreateSymbolicLinkW
// reports success without creating anything, and its CreateProcessW cannot start an
// executable whose path has MAX_PATH characters or more, but Wine itself starts one given as
// a host path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/launcher_builder.h"
#include "tests/support/probe_report.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

namespace {

fs::path probe() { return windowsBuildDirectory() / "role_probe.exe"; }

TEST(RolePathSpellingTest, AProcessStartedThroughASymbolicLinkIsTheSameExecutable) {
  fs::path directory = makeTestDirectory("role_symbolic_link");
  fs::path fileLink = directory / "linked_probe.exe";
  fs::create_symlink(probe(), fileLink);
  fs::path directoryLink = directory / "linked build directory";
  fs::create_directory_symlink(windowsBuildDirectory(), directoryLink);
  fs::path throughDirectoryLink = directoryLink / "role_probe.exe";

  struct Case {
    const char* name;
    fs::path holder;
    fs::path tested;
  };
  const Case cases[] = {
      {"parent through a file link", fileLink, probe()},
      {"child through a file link", probe(), fileLink},
      {"parent through a directory link", throughDirectoryLink, probe()},
      {"both through different links", throughDirectoryLink, fileLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult result = runUnderWine(
        probe(), {"pair", windowsPathOf(c.holder), windowsPathOf(c.tested), "exact"},
        {.environment = {{"BRAXEL_ONEFILE_PARENT", std::nullopt}}});
    EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
    EXPECT_EQ(parseReport(result.standardOutput).value("role"), "child") << result.standardOutput;
    EXPECT_EQ(result.standardError, "");
  }

  // The canonical form of the link is the target's.
  fs::path canonicalProbe = windowsBuildDirectory() / "canonical_probe.exe";
  ProcessResult viaLink =
      runUnderWine(canonicalProbe, {"canonical", "4097", windowsPathOf(fileLink)});
  ProcessResult direct = runUnderWine(canonicalProbe, {"canonical", "4097", windowsPathOf(probe())});
  EXPECT_EQ(viaLink.exitCode, 0);
  EXPECT_FALSE(direct.standardOutput.empty());
  EXPECT_EQ(viaLink.standardOutput, direct.standardOutput);
}

// A copy of the probe whose Windows path has exactly length characters, below base.
fs::path deepCopy(const fs::path& base, size_t length) {
  fs::path directory = base / ("n" + std::to_string(length));
  const std::string name = "role_probe.exe";
  // Components of at most 200 characters (host file names stop at 255 bytes).
  size_t used = windowsPathOf(directory).size() + 1 + name.size();
  while (used < length) {
    // "\component" costs one more than the component; never leave a single character over.
    size_t remaining = length - used;
    size_t component = remaining <= 201 ? remaining - 1 : (remaining - 201 >= 2 ? 200 : 190);
    directory /= std::string(component, 'd');
    used += 1 + component;
  }
  fs::create_directories(directory);
  fs::path copy = directory / name;
  fs::copy_file(probe(), copy);
  return copy;
}

// A child reads its parent's image path into 2,048 characters, terminator included. A parent
// whose path does not fit could never be recognised: its child would start a child of its
// own, and so on. Such a parent ends abnormally before it changes or starts anything.
TEST(RolePathSpellingTest, AParentWhosePathItsChildCannotReadWholeEndsBeforeStartingAnything) {
  fs::path base = makeTestDirectory("role_deep_path");
  struct Case {
    size_t length;
    bool runs;
  };
  const Case cases[] = {{2046, true}, {2047, true}, {2048, false}, {2049, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fs::path copy = deepCopy(base, c.length);
    ASSERT_EQ(windowsPathOf(copy).size(), c.length);
    ProcessResult result = runUnderWine(copy, {"report"},
                                        {.environment = {{"BRAXEL_ONEFILE_PARENT", std::nullopt}}});
    if (c.runs) {
      EXPECT_EQ(result.exitCode, 0) << result.standardError;
      Report report = parseReport(result.standardOutput);
      EXPECT_EQ(report.value("role"), "parent");
      EXPECT_EQ(report.text("module"), utf16(windowsPathOf(copy)));
      EXPECT_EQ(report.text("BRAXEL_ONEFILE_PARENT"), utf16(report.value("pid")));
    } else {
      EXPECT_EQ(result.exitCode, 3);
      // The role line is written before the parent's preparation, nothing after it.
      EXPECT_EQ(result.standardOutput, "role parent\r\n");
    }
    EXPECT_EQ(result.standardError, "");
  }
  fs::remove_all(base);
}

}  // namespace
