// The parent run's walk (attached/file_extraction.h): the decoded sequence cut into files by
// the table's sizes and handed to the writers in chunks, and every way a run ends during
// extraction, watched from outside through a real process.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "attached/file_extraction.h"
#include "attached/file_writers.h"
#include "attached/stream_decoder.h"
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

BOOL WINAPI countingWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  std::wstring name = fileNameOf(file);
  AcquireSRWLockExclusive(&g_chunksLock);
  g_chunks[name].push_back(size);
  ReleaseSRWLockExclusive(&g_chunksLock);
  return WriteFile(file, buffer, size, written, overlapped);
}

TEST(FileExtractionTest, FilesAreConsecutiveSlicesWrittenInChunksOfAtMost32768Bytes) {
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
  ASSERT_EQ(extractFilesOrAbort(), ExtractionOutcome::Complete);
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

TEST(FileExtractionTest, EachFailureEndsTheRunAndLeavesWhatWasWritten) {
  TemporaryDirectory temp(L"extraction_failures");
  fs::path directory = temp.path() / "run";
  std::string directoryText = utf8Of(directory.wstring());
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
