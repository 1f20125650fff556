// Cutting the decoded stream into files: chunk sizes, the staging buffer carried across files,
// replacement of an existing file, and every way a run ends during extraction, watched from
// outside through a real process.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "attached/attached_data.h"
#include "attached/file_extraction.h"
#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

// The chunk sizes of each file, by the file's name: the writer threads write several files at
// once, each file's chunks in order.
std::map<std::wstring, std::vector<DWORD>> g_chunks;
SRWLOCK g_chunksLock = SRWLOCK_INIT;

std::wstring fileNameOf(HANDLE file) {
  wchar_t path[4096];
  DWORD length = GetFinalPathNameByHandleW(file, path, 4096, FILE_NAME_NORMALIZED);
  std::wstring name(path, length < 4096 ? length : 0);
  return name.substr(name.find_last_of(L'\\') + 1);
}

BOOL WINAPI countingWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  std::wstring name = fileNameOf(file);
  AcquireSRWLockExclusive(&g_chunksLock);
  g_chunks[name].push_back(size);
  ReleaseSRWLockExclusive(&g_chunksLock);
  return WriteFile(file, buffer, size, written, overlapped);
}

// Bytes that differ from position to position, so a slice taken from the wrong place shows.
std::string patternBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string narrow(const std::wstring& wide) {
  std::string out;
  for (wchar_t c : wide) out.push_back(static_cast<char>(c));
  return out;
}

TEST(ExtractionStreamTest, FilesAreConsecutiveSlicesWrittenInChunksOfAtMost32768Bytes) {
  const uint64_t sizes[] = {3, 5, 0, 32767, 32768, 32769, 100000};
  std::string content = patternBytes(3 + 5 + 32767 + 32768 + 32769 + 100000, 7);
  std::vector<TableRecord> entries;
  for (size_t i = 0; i < std::size(sizes); i++) {
    entries.push_back({0, sizes[i], u"f" + std::u16string(1, u'0' + i)});
  }
  entries.back().flags = LastEntry;
  // Ten bytes more than the files need: surplus output is decoded and dropped.
  std::string data = attachedDataOf(entries, FrameBuilder().raw(content + "0123456789").finish());
  TemporaryDirectory temp(L"extraction_chunks");
  fs::path directory = temp.path() / "run";
  prepareExtraction(data, directory);
  g_chunks.clear();
  g_chunkWriter = countingWrite;
  ASSERT_EQ(extractFiles(), ExtractionOutcome::Complete);
  releaseRunMarker(true);  // as the run's end does, so that the test's directory can go
  g_chunkWriter = WriteFile;

  // A file of size 0 costs no write; 100,000 bytes are 3 x 32,768 and 1,696.
  const std::vector<DWORD> expectedChunks = {3, 5, 32767, 32768, 32768, 1, 32768, 32768, 32768, 1696};
  std::vector<DWORD> chunksInFileOrder;
  for (size_t i = 0; i < std::size(sizes); i++) {
    const std::vector<DWORD>& chunks = g_chunks[L"f" + std::to_wstring(i)];
    chunksInFileOrder.insert(chunksInFileOrder.end(), chunks.begin(), chunks.end());
  }
  EXPECT_EQ(chunksInFileOrder, expectedChunks);
  uint64_t offset = 0;
  for (size_t i = 0; i < std::size(sizes); i++) {
    fs::path file = directory / ("f" + std::to_string(i));
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_TRUE(readWholeFile(file) == content.substr(offset, sizes[i])) << file;
    offset += sizes[i];
  }
  EXPECT_EQ(g_launchState.decompression.decoder, nullptr);
  EXPECT_EQ(g_launchState.decompression.stagingBuffer, nullptr);
}

TEST(ExtractionStreamTest, OutputHeldByTheDecoderAfterAFullStagingBufferIsDelivered) {
  // Run-length blocks: 4 input bytes decode to up to 128 KiB. The first decoder call fills the
  // staging buffer exactly (100 + 130,972 bytes) while the decoder still holds the last 100
  // bytes of the second block; the next read must call it again to get them. (zstd 1.5.7 leaves
  // the last input byte unconsumed in this state, so the call is due on either count.)
  std::string stream = FrameBuilder().repeat('x', 100).repeat('a', kStagingBufferSize).finish();
  std::string data = attachedDataOf({{LastEntry, kStagingBufferSize + 100, u"f"}}, stream);
  TemporaryDirectory temp(L"extraction_staging");
  prepareExtraction(data, temp.path() / "run");
  DecompressionState& state = g_launchState.decompression;

  std::string first(kStagingBufferSize, '\0');
  ASSERT_TRUE(readDecompressed(reinterpret_cast<uint8_t*>(first.data()), first.size()));
  EXPECT_TRUE(first == std::string(100, 'x') + std::string(kStagingBufferSize - 100, 'a'));
  ASSERT_TRUE(state.lastCallFilledStaging);
  ASSERT_EQ(state.staging.pos, state.staging.size);

  std::string second(100, '\0');
  ASSERT_TRUE(readDecompressed(reinterpret_cast<uint8_t*>(second.data()), second.size()));
  EXPECT_EQ(second, std::string(100, 'a'));
  releaseDecompressionState();
}

TEST(ExtractionStreamTest, ALaterEntryForAnEarlierFileReplacesIt) {
  // One file after another, the later entry's bytes are what stays. The earlier file is large,
  // so that its writer still has it open when another writer comes to the later entry.
  const std::u16string laterNames[] = {u"sub\\same.txt", u"SUB\\Same.TXT"};
  std::string earlier = patternBytes(300000, 11);
  TemporaryDirectory temp(L"extraction_replace");
  for (size_t i = 0; i < std::size(laterNames); i++) {
    SCOPED_TRACE(i);
    std::string data = attachedDataOf({{0, earlier.size(), u"sub\\same.txt"}, {LastEntry, 4, laterNames[i]}},
                                      FrameBuilder().raw(earlier + "new!").finish());
    fs::path run = temp.path() / ("run" + std::to_string(i));
    prepareExtraction(data, run);
    ASSERT_EQ(extractFiles(), ExtractionOutcome::Complete);
    releaseRunMarker(true);  // as the run's end does, so that the test's directory can go
    std::string replaced = readWholeFile(run / "sub" / "same.txt");
    EXPECT_TRUE(replaced == "new!") << "holds " << replaced.size() << " bytes";
    size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(run)) files += item.is_regular_file();
    EXPECT_EQ(files, 1u);
  }
}

struct ShapeCase {
  const char* name;
  std::vector<uint64_t> sizes;  // file i is named after its directory (i % directories) and i
  int directories;              // 0: all in the extraction directory itself
};

std::vector<uint64_t> manyOf(size_t count, uint64_t size) { return std::vector<uint64_t>(count, size); }

std::vector<uint64_t> joined(std::initializer_list<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The writers take files as they come and write several at once: every file must still hold
// exactly its slice of the decoded sequence, whatever mix of sizes lies in flight.
TEST(ExtractionStreamTest, EveryShapeOfApplicationIsWrittenExactly) {
  const ShapeCase cases[] = {
      // More files than slots in flight, one byte each, in nested directories.
      {"many_tiny_files", manyOf(300, 1), 7},
      // Empty files between others, and a run of them at the end.
      {"empty_files", joined({{0, 10, 0, 0, 70000, 0}, manyOf(100, 3), manyOf(20, 0)}), 3},
      // A file larger than all chunks in flight together (4 MiB), with small files around it.
      {"larger_than_chunks_in_flight", joined({manyOf(40, 1000), {9 * 1024 * 1024 + 17}, manyOf(40, 777)}), 4},
      // A few large files among many small ones, as a real application has.
      {"large_among_small", joined({{1500000}, manyOf(150, 2000), {700000, 300001}, manyOf(150, 5), {1200000}}), 10},
  };
  TemporaryDirectory temp(L"extraction_shapes");
  uint32_t seed = 1;
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t total = 0;
    for (uint64_t size : c.sizes) total += size;
    std::string content = patternBytes(total, seed++);
    std::vector<TableRecord> entries;
    std::vector<fs::path> names;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      std::string name = "f" + std::to_string(i);
      if (c.directories > 0) name = "d" + std::to_string(i % c.directories) + "\\sub\\" + name;
      entries.push_back({0, c.sizes[i], std::u16string(name.begin(), name.end())});
      std::replace(name.begin(), name.end(), '\\', '/');
      names.push_back(name);
    }
    entries.back().flags = LastEntry;
    std::string data = attachedDataOf(entries, FrameBuilder().raw(content).finish());
    fs::path run = temp.path() / c.name;
    prepareExtraction(data, run);
    ASSERT_EQ(extractFiles(), ExtractionOutcome::Complete);
    releaseRunMarker(true);  // as the run's end does, so that the test's directory can go
    uint64_t offset = 0;
    size_t wrong = 0;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      bool exact = readWholeFile(run / names[i]) == content.substr(offset, c.sizes[i]);
      if (!exact && wrong++ < 5) ADD_FAILURE() << names[i] << " does not hold its bytes";
      offset += c.sizes[i];
    }
    EXPECT_EQ(wrong, 0u);
    size_t files = 0;
    for (const auto& item : fs::recursive_directory_iterator(run)) files += item.is_regular_file();
    EXPECT_EQ(files, c.sizes.size());
  }
}

struct TargetCase {
  const wchar_t* arguments;
  uint32_t exitCode;
  std::string standardOutput;
};

TEST(ExtractionStreamTest, TargetPathLimit) {
  const TargetCase cases[] = {
      {L"4093 1", 0, "4095\r\n"},                                            // exactly 4,095 units
      {L"4094 1", 2, "Error, couldn't find attached data header.\r\n"},      // one unit over
      {L"4095 1", 3, ""},  // no room left for the separator: a bound, not a data fault
  };
  std::wstring probe = testProgramPath(L"extraction_probe.exe");
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(narrow(c.arguments));
    RunResult result = runProcess(probe, L"\"" + probe + L"\" target " + c.arguments);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, "");
  }
}

struct FailureCase {
  const char* name;
  std::string data;
  std::wstring option;                 // extra argument for the probe
  std::string standardOutput;
  std::string standardError;           // "@" stands for the extraction directory
  std::vector<std::pair<std::string, std::string>> filesLeft;  // relative path, contents
  bool directoryLeft;
};

// before, then 40 files of one byte each (s0 ... s39), then after.
std::vector<TableRecord> withSmallFiles(std::vector<TableRecord> before, const std::vector<TableRecord>& after) {
  for (int i = 0; i < 40; i++) {
    std::string name = "s" + std::to_string(i);
    before.push_back({0, 1, std::u16string(name.begin(), name.end())});
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// first, then the 40 small files of withSmallFiles, each holding one 'q'.
std::vector<std::pair<std::string, std::string>> withSmallFilesLeft(std::vector<std::pair<std::string, std::string>> first) {
  for (int i = 0; i < 40; i++) first.push_back({"s" + std::to_string(i), "q"});
  return first;
}

std::string replaceAt(std::string text, const std::string& directory) {
  size_t at = text.find('@');
  if (at != std::string::npos) text.replace(at, 1, directory);
  return text;
}

TEST(ExtractionStreamTest, EachFailureEndsTheRunAndLeavesWhatWasWritten) {
  TemporaryDirectory temp(L"extraction_failures");
  fs::path directory = temp.path() / "run";
  std::string directoryText = narrow(directory.wstring());
  const std::string header = "Error, couldn't find attached data header.\r\n";
  const std::string decode = "Error, couldn't decode attached data.\r\n";
  std::string hello = FrameBuilder().raw("hello").finish();
  // One unit over the limit: directory, separator and name make 4,096 units.
  std::u16string tooLong(4096 - (directoryText.size() + 1), u'n');

  const FailureCase cases[] = {
      // The fault lies after 131,077 good bytes: f1 is complete, f2 keeps the three whole chunks
      // written before the chunk that reached the fault.
      {"corrupt_frame", attachedDataOf({{0, 5, u"f1"}, {LastEntry, kStagingBufferSize + 10, u"f2"}},
                                       FrameBuilder().raw("hello").repeat('z', kStagingBufferSize).reservedBlock().finish()),
       L"", decode, "", {{"f1", "hello"}, {"f2", std::string(3 * 32768, 'z')}}, true},
      {"stream_shorter_than_sizes", attachedDataOf({{0, 5, u"f1"}, {LastEntry, 10, u"f2"}}, FrameBuilder().raw("12345678").finish()),
       L"", decode, "", {{"f1", "12345"}, {"f2", ""}}, true},
      {"second_string_first", attachedDataOf({{LastEntry | SecondString, 5, u"f1", u"x"}}, hello), L"", header,
       "", {}, false},
      {"second_string_later", attachedDataOf({{0, 5, u"f1"}, {LastEntry | SecondString, 0, u"f2", u"x"}}, hello), L"",
       header, "", {{"f1", "hello"}}, true},
      {"target_path_over_limit", attachedDataOf({{0, 5, u"f1"}, {LastEntry, 0, tooLong}}, hello), L"", header, "",
       {{"f1", "hello"}}, true},
      {"unwritable_target", attachedDataOf({{0, 5, u"d\\f"}, {LastEntry, 0, u"d"}}, hello), L"", "",
       "Error, failed to open '@\\d' for writing.\r\n", {{"d\\f", "hello"}}, true},
      {"write_fails", attachedDataOf({{LastEntry, 5, u"f1"}}, hello), L" failwrite", "",
       "Error, couldn't unpack file to target path. ([Error 112] " + systemText(112) + ")\r\n", {{"f1", ""}}, true},
      // Several failures, with many files between them that writers take at the same time: the
      // first in table order is reported, and no file after it stays.
      {"first_of_two_unwritable_targets", attachedDataOf(withSmallFiles({{0, 5, u"a\\f"}, {0, 0, u"a"}},
                                                                         {{0, 5, u"b\\f"}, {LastEntry, 0, u"b"}}),
                                                          FrameBuilder().raw(std::string(5 + 40 + 5, 'q')).finish()),
       L"", "", "Error, failed to open '@\\a' for writing.\r\n", {{"a\\f", "qqqqq"}}, true},
      {"write_failure_before_an_unwritable_target", attachedDataOf(withSmallFiles({{0, 5, u"w"}},
                                                                                  {{0, 5, u"b\\f"}, {LastEntry, 0, u"b"}}),
                                                                   FrameBuilder().raw(std::string(5 + 40 + 5, 'q')).finish()),
       L" failwrite w", "", "Error, couldn't unpack file to target path. ([Error 112] " + systemText(112) + ")\r\n",
       {{"w", ""}}, true},
      {"unwritable_target_before_a_write_failure", attachedDataOf(withSmallFiles({{0, 5, u"a\\f"}, {0, 0, u"a"}},
                                                                                 {{LastEntry, 5, u"w"}}),
                                                                  FrameBuilder().raw(std::string(5 + 40 + 5, 'q')).finish()),
       L" failwrite w", "", "Error, failed to open '@\\a' for writing.\r\n", {{"a\\f", "qqqqq"}}, true},
      // A write failure in a large file while later files are written: they are removed again.
      {"write_failure_in_a_large_file", attachedDataOf(withSmallFiles({{0, 300000, u"w"}}, {{LastEntry, 5, u"z"}}),
                                                       FrameBuilder().raw(std::string(300000 + 40 + 5, 'q')).finish()),
       L" failwrite w", "", "Error, couldn't unpack file to target path. ([Error 112] " + systemText(112) + ")\r\n",
       {{"w", ""}}, true},
      // A write failure in a first file larger than the decoded bytes allowed to wait for
      // their writers: the decoding waits inside it, so the files after it are opened ahead
      // of their writers meanwhile, and none of them stays.
      {"write_failure_while_later_files_are_opened_ahead",
       attachedDataOf(withSmallFiles({{0, 5u << 20, u"w"}}, {{LastEntry, 5, u"z"}}),
                      FrameBuilder().raw(std::string((5u << 20) + 40 + 5, 'q')).finish()),
       L" failwrite w", "", "Error, couldn't unpack file to target path. ([Error 112] " + systemText(112) + ")\r\n",
       {{"w", ""}}, true},
      // Damage after a file that cannot be opened: the open failure came first.
      {"unwritable_target_before_damage", attachedDataOf({{0, 5, u"a\\f"}, {0, 0, u"a"}, {LastEntry, 10, u"g"}},
                                                         FrameBuilder().raw("12345678").finish()),
       L"", "", "Error, failed to open '@\\a' for writing.\r\n", {{"a\\f", "12345"}}, true},
      // A file after many others, then a file below a directory of the same name (in any
      // case): the later one fails, as one file after another would. The table is long enough
      // for directories made ahead of the writers, and such a table must have none.
      {"file_before_a_directory_of_its_name", attachedDataOf(withSmallFiles({}, {{0, 5, u"x"}, {LastEntry, 5, u"x\\y"}}),
                                                             FrameBuilder().raw(std::string(5 + 40 + 5, 'q')).finish()),
       L"", "", "Error, failed to open '@\\x\\y' for writing.\r\n", withSmallFilesLeft({{"x", "qqqqq"}}), true},
      {"file_before_a_directory_of_its_name_in_other_case",
       attachedDataOf(withSmallFiles({}, {{0, 5, u"X"}, {LastEntry, 5, u"x\\y"}}),
                      FrameBuilder().raw(std::string(5 + 40 + 5, 'q')).finish()),
       L"", "", "Error, failed to open '@\\x\\y' for writing.\r\n", withSmallFilesLeft({{"X", "qqqqq"}}), true},
  };
  std::wstring probe = testProgramPath(L"extraction_probe.exe");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // What the case before left: its directory, and the marker that claims its name.
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    fs::remove(directory.wstring() + kRunMarkerSuffix, ignored);
    fs::path dataFile = temp.path() / (std::string(c.name) + ".bin");
    writeWholeFile(dataFile, c.data);
    RunResult result = runProcess(probe, L"\"" + probe + L"\" extract \"" + dataFile.wstring() + L"\" \"" +
                                             directory.wstring() + L"\"" + c.option);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, c.standardOutput);
    EXPECT_EQ(result.standardError, replaceAt(c.standardError, directoryText));
    EXPECT_EQ(fs::exists(directory), c.directoryLeft);
    size_t filesOnDisk = 0;
    if (fs::exists(directory)) {
      for (const auto& item : fs::recursive_directory_iterator(directory)) filesOnDisk += item.is_regular_file();
    }
    EXPECT_EQ(filesOnDisk, c.filesLeft.size());
    for (const auto& [name, contents] : c.filesLeft) {
      EXPECT_TRUE(readWholeFile(directory / name) == contents) << name << " holds " << readWholeFile(directory / name).size() << " bytes";
    }
  }
}

}  // namespace

struct LaterDirectoriesCase {
  const char* name;
  std::vector<TableRecord> records;  // the file named w fails to be written
  std::vector<std::string> left;     // every directory and file that stays, sorted
};

// A tree of many files has its directories made ahead of the writers. When a file fails, the
// directories that only later files need go again, whoever made them: what stays is what
// writing the files one after another would have left.
TEST(ExtractionStreamTest, DirectoriesOfFilesAfterAFailureAreRemovedAgain) {
  auto files = [](int count, const char* pattern, int directories) {
    std::vector<TableRecord> records;
    for (int i = 0; i < count; i++) {
      char name[64];
      snprintf(name, sizeof name, pattern, i % directories, i);
      std::string text = name;
      records.push_back({0, 1, std::u16string(text.begin(), text.end())});
    }
    return records;
  };
  auto joinedRecords = [](std::initializer_list<std::vector<TableRecord>> parts) {
    std::vector<TableRecord> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    all.back().flags = LastEntry;
    return all;
  };
  std::vector<std::string> early;
  for (int i = 0; i < 20; i++) early.push_back("e" + std::to_string(i % 2) + "/s" + std::to_string(i));
  const LaterDirectoriesCase cases[] = {
      {"failure_in_the_first_file", joinedRecords({{{0, 300000, u"w"}}, files(40, "d%d\\sub\\s%d", 8)}), {"w"}},
      {"failure_in_the_middle",
       joinedRecords({files(20, "e%d\\s%d", 2), {{0, 300000, u"e1\\w"}}, files(20, "e%d\\more\\t%d", 4)}),
       [&] {
         std::vector<std::string> left = early;
         left.insert(left.end(), {"e0", "e1", "e1/w"});
         std::sort(left.begin(), left.end());
         return left;
       }()},
  };
  TemporaryDirectory temp(L"extraction_later_directories");
  std::wstring probe = testProgramPath(L"extraction_probe.exe");
  for (const LaterDirectoriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t total = 0;
    for (const TableRecord& record : c.records) total += record.size;
    fs::path dataFile = temp.path() / (std::string(c.name) + ".bin");
    writeWholeFile(dataFile, attachedDataOf(c.records, FrameBuilder().raw(std::string(total, 'q')).finish()));
    fs::path directory = temp.path() / c.name;
    RunResult result = runProcess(probe, L"\"" + probe + L"\" extract \"" + dataFile.wstring() + L"\" \"" +
                                             directory.wstring() + L"\" failwrite w");
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "Error, couldn't unpack file to target path. ([Error 112] " + systemText(112) + ")\r\n");
    std::vector<std::string> left;
    for (const auto& item : fs::recursive_directory_iterator(directory)) {
      left.push_back(fs::relative(item.path(), directory).generic_string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}
