// Real launchers over crafted attached data: each fault in the stream or the table ends the
// parent run with its message and exit code 2 (a child is never started). A damaged stream
// takes the files written so far with it; any other fault leaves the extraction directory
// with what was written up to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/stale_run.h"
#include "tests/support/wine_process.h"
#include "tests/support/zstd_frame.h"

namespace fs = std::filesystem;

namespace {

// A zstd frame: a raw block of content, a run-length block of 128 KiB of 'z', then a block of
// the reserved type, which every decoder refuses. The run-length block fills the launcher's
// staging buffer, so the fault is met by a later decoder call.
std::string frameWithReservedBlock(const std::string& content) {
  return FrameBuilder(27).raw(content).repeat('z', 131072).reservedBlock().finish();
}

struct FailureCase {
  const char* name;
  std::string data;
  std::string standardOutput;
  std::string standardError;  // "@" stands for the extraction directory
  bool directoryLeft;
  std::map<std::string, std::string> filesLeft;  // relative host path, contents
};

// "name=contents;" for every file below directory, by name.
std::string fileContents(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(directory)) {
    if (item.is_regular_file()) files[fs::relative(item.path(), directory).string()] = readFileBytes(item.path());
  }
  std::string found;
  for (const auto& [name, contents] : files) found += name + "=" + contents + ";";
  return found;
}

TEST(ExtractionFailureTest, EachFaultEndsTheParentAndLeavesWhatWasWritten) {
  const std::string decode = "Error, couldn't decode attached data.\r\n";
  const std::string header = "Error, couldn't find attached data header.\r\n";
  std::string pattern(200000, '\0');
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<char>(i * 31 % 251);
  const FailureCase cases[] = {
      // The damage is met in the second file, which is open then: it is closed and removed
      // with the rest.
      {"corrupt_frame",
       assembleAttachedData(encodeFileTable({{0, 5, u"main.dll"}, {LastEntry, 131082, u"second.dat"}}),
                            frameWithReservedBlock("hello")),
       decode, "", false, {}},
      // Eight bytes for files of 5 and 10.
      {"stream_shorter_than_sizes",
       makeAttachedData({{0, 5, u"main.dll"}, {LastEntry, 10, u"second.dat"}}, "12345678"),
       decode, "", false, {}},
      // A large file cut short.
      {"stream_ends_inside_a_large_file",
       makeAttachedData({{LastEntry, 300000, u"main.dll"}}, pattern),
       decode, "", false, {}},
      {"second_string_first",
       makeAttachedData({{SecondString | LastEntry, 5, u"main.dll", u"x"}}, "hello"),
       header, "", false, {}},
      {"second_string_later",
       makeAttachedData({{0, 5, u"main.dll"}, {SecondString | LastEntry, 0, u"more.dll", u"x"}}, "hello"),
       header, "", true, {{"main.dll", "hello"}}},
      {"target_path_over_limit",
       makeAttachedData({{0, 5, u"main.dll"}, {LastEntry, 0, std::u16string(4095, u'n')}}, "hello"),
       header, "", true, {{"main.dll", "hello"}}},
      // "lib" is a directory by the time the second entry wants it as a file.
      {"unwritable_target",
       makeAttachedData({{0, 5, u"lib\\main.dll"}, {LastEntry, 0, u"lib"}}, "hello"),
       "", "Error, failed to open '@\\lib' for writing.\r\n", true, {{"lib/main.dll", "hello"}}},
  };
  fs::path work = makeTestDirectory("extraction_failure");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path temp = work / c.name / "temp";
    fs::create_directories(temp);
    fs::path launcher = buildLauncher(work / c.name, c.name, c.data);
    ProcessResult result = runUnderWineWithTemp(launcher, {}, temp);
    EXPECT_EQ(result.exitCode, 2);
    // A directory left has its marker beside it, for a later run's sweep.
    std::vector<fs::path> directories;
    for (const auto& item : fs::directory_iterator(temp)) directories.push_back(item.path());
    ASSERT_EQ(directories.size(), c.directoryLeft ? 2u : 0u);
    std::string expectedError = c.standardError;
    if (c.directoryLeft) {
      std::sort(directories.begin(), directories.end());
      const fs::path& directory = directories[0];
      EXPECT_EQ(directories[1], runMarkerOf(directory));
      EXPECT_EQ(directory.filename().string().rfind("onefile_", 0), 0u) << directory;
      size_t at = expectedError.find('@');
      if (at != std::string::npos) expectedError.replace(at, 1, windowsPathOf(directory));
      std::string expectedFiles;
      for (const auto& [name, contents] : c.filesLeft) expectedFiles += name + "=" + contents + ";";
      std::string found = fileContents(directory);
      EXPECT_TRUE(found == expectedFiles) << "left on disk: " << found.substr(0, 200);
    }
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, expectedError);
  }
}

}  // namespace
