// --extract-base specs that the launcher could not hold, or whose directory the parent and
// child runs could compute differently, are refused before anything is written; the longest
// spec the launcher holds is accepted.
#include <gtest/gtest.h>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(PackerExtractionBaseTest, BasesTheLauncherCannotUseAreRefused) {
  fs::path directory = makeTestDirectory("packer_extraction_base");
  fs::path app = directory / "app";
  writeTreeFile(app, "main.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll"));
  // "{TEMP}" and filler names of at most 200 units: 1,023 UTF-16 units in all is the most the
  // launcher holds.
  auto ofUnits = [](size_t units) {
    std::string spec = "{TEMP}";
    while (spec.size() < units) spec += "\\" + std::string(std::min<size_t>(200, units - spec.size() - 1), 'x');
    return spec;
  };
  const struct {
    std::string spec;
    std::vector<std::string> messageParts;  // empty: accepted
    std::vector<std::string> extra;
  } cases[] = {
      {ofUnits(1022), {}, {}},
      {ofUnits(1023), {}, {}},
      {ofUnits(1024), {"1024 UTF-16 units", "at most 1023"}, {}},
      {"{TEMP}\\x\\{PROGRAM_DIR}", {"{PROGRAM_DIR}", "expand alike"}, {}},
      {"{PROGRAM}\\x", {"{PROGRAM}"}, {}},
      {"{TEMP}\\{PID}", {"{PID}"}, {}},
      {"{TEMP}\\{RANDOM}", {"{RANDOM}"}, {}},
      {"{FOO}\\x", {"{FOO}"}, {}},
      {"{TEMP\\x", {"never closed"}, {}},
      {"{TEMP}}\\x", {"'}' outside a placeholder"}, {}},
      {"{TEMP}\\..\\x", {"'..' component"}, {}},
      {"C:\\apps\\..", {"'..' component"}, {}},
      {"{TEMP}\\x\\", {"ends in a separator"}, {}},
      {"{TEMP}\\x/", {"ends in a separator"}, {}},
      {"{TEMP}\\\\x", {"empty path component"}, {}},
      {"relative\\dir", {"not an absolute path"}, {}},
      // Names Windows never creates: every start would fail to make the base.
      {"C:\\a*b", {"the name 'a*b' holds '*'"}, {}},
      {"{TEMP}\\q?x", {"the name 'q?x' holds '?'"}, {}},
      {"{TEMP}\\a<b", {"holds '<'"}, {}},
      {"{TEMP}\\a|b", {"holds '|'"}, {}},
      {"{TEMP}\\a\"b", {"holds '\"'"}, {}},
      {"{TEMP}\\CON", {"reserved device name 'CON'"}, {}},
      {"{TEMP}\\nul", {"reserved device name 'nul'"}, {}},
      {"{TEMP}\\x\\lpt1.txt", {"reserved device name"}, {}},
      {"{TEMP}\\apps ", {"ends in a dot or a space"}, {}},
      {"C:\\apps.", {"ends in a dot or a space"}, {}},
      {"\\\\server\\sh:are", {"holds ':'"}, {}},
      {"{HOME}\\My Apps\\{CACHE_DIR}", {}, {}},
      {"", {"is empty"}, {}},
      {"C:\\apps", {}, {}},
      {"\\\\server\\share\\apps", {}, {}},
      {"{CACHE_DIR}\\x", {"--extract-base needs the launcher template"}, {"--linker", "toolchain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec.size() > 40 ? std::to_string(c.spec.size()) + " units" : c.spec);
    std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll", "--extract-base", c.spec};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    if (!c.messageParts.empty()) {
      expectRefusedWithoutOutput(directory, arguments, c.messageParts);
      continue;
    }
    fs::path output = directory / "accepted.exe";
    arguments.insert(arguments.end(), {"-o", output.string(), "-q"});
    ProcessResult packed = runBraxelPack(arguments);
    EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
    // The spec lies in the executable as UTF-16LE, behind the field's marker.
    std::string image = readFileBytes(output);
    std::string wide;
    for (char c8 : c.spec) wide += std::string{c8, '\0'};
    EXPECT_NE(image.find("braxel/extraction-base/1"), std::string::npos);
    EXPECT_NE(image.find(wide + std::string(2, '\0')), std::string::npos);
  }
}

}  // namespace
