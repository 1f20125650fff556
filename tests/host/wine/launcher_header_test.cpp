// Faults in the attached data end a real launcher with the header message and exit code 2,
// before anything is extracted or started.
#include <gtest/gtest.h>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/wine_process.h"

namespace {

namespace fs = std::filesystem;

struct CorruptCase {
  const char* name;
  std::string data;
};

TEST(LauncherHeaderTest, CorruptAttachedDataEndsWithTheHeaderMessage) {
  TableRecord main;
  main.flags = LastEntry;
  main.size = 3;
  main.name = u"main.dll";
  std::string good = makeAttachedData({main}, "abc");
  std::string table = encodeFileTable({main});
  TableRecord badFlags = main;
  badFlags.flags = kMaxFlagsValue + 1;
  // Empty, so that the parent extracts it before it finds no further record.
  TableRecord notLast = main;
  notLast.flags = 0;
  notLast.size = 0;
  TableRecord emptyName = main;
  emptyName.name = u"";
  const CorruptCase cases[] = {
      {"fifteen_bytes", std::string(15, '\0')},
      {"table_past_end", encodeAttachedDataHeader({100, 0}) + std::string(99, '\0')},
      {"stream_past_end", encodeAttachedDataHeader({table.size(), 50}) + table + std::string(49, '\0')},
      {"flags_8", assembleAttachedData(encodeFileTable({badFlags}), "")},
      {"no_last_entry", assembleAttachedData(encodeFileTable({notLast}), "")},
      {"name_unterminated", encodeAttachedDataHeader({table.size() - 1, 0}) + table.substr(0, table.size() - 1)},
      {"empty_name", assembleAttachedData(encodeFileTable({emptyName}), "")},
  };
  std::filesystem::path directory = makeTestDirectory("launcher_header");
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path launcher = buildLauncher(directory, c.name, c.data);
    // A fault found after the first file leaves the extraction directory behind: in a
    // temporary directory of the test's own, not in Wine's.
    fs::path temp = directory / (std::string(c.name) + "_temp");
    fs::create_directories(temp);
    ProcessResult result = runUnderWineWithTemp(launcher, {"an", "argument"}, temp);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.standardError, "");
  }
}

}  // namespace
