// Cutting the decoded stream into files: chunk sizes, the staging buffer carried across files,
// replacement of an existing file, and every way a run ends during extraction, watched from
// outside through a real process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "attached/attached_data.h"
#include "attached/file_extraction.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

std::vector<DWORD> g_chunks;

BOOL WINAPI countingWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  g_chunks.push_back(size);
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
  g_chunkWriter = WriteFile;

  // A file of size 0 costs no write; 100,000 bytes are 3 x 32,768 and 1,696.
  const std::vector<DWORD> expectedChunks = {3, 5, 32767, 32768, 32768, 1, 32768, 32768, 32768, 1696};
  EXPECT_EQ(g_chunks, expectedChunks);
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

TEST(ExtractionStreamTest, AFileAlreadyAtTheTargetPathIsReplaced) {
  std::string data = attachedDataOf({{LastEntry, 4, u"sub\\same.txt"}}, FrameBuilder().raw("new!").finish());
  TemporaryDirectory temp(L"extraction_replace");
  fs::create_directories(temp.path() / "sub");
  writeWholeFile(temp.path() / "sub" / "same.txt", std::string(50000, 'o'));
  prepareExtraction(data, temp.path());
  FileTableEntry entry = readFileTableEntry(&g_launchState.fileTableCursor);
  buildTargetPath(entry);
  ASSERT_TRUE(extractEntry(entry));
  EXPECT_EQ(readWholeFile(temp.path() / "sub" / "same.txt"), "new!");
  releaseDecompressionState();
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
  };
  std::wstring probe = testProgramPath(L"extraction_probe.exe");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(directory, ignored);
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
