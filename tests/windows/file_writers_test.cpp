// The writer threads (attached/file_writers.h): every file holds exactly its slice whatever
// mix of sizes is in flight, a later entry for an earlier file replaces it, and after a write
// failure the first failure in table order is the one kept and every file after it goes.
#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attached/file_extraction.h"
#include "attached/file_writers.h"
#include "attached/run_marker.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

TEST(FileWritersTest, ALaterEntryForAnEarlierFileReplacesIt) {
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
    ASSERT_EQ(extractFilesOrAbort(), ExtractionOutcome::Complete);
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
TEST(FileWritersTest, EveryShapeOfApplicationIsWrittenExactly) {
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
    ASSERT_EQ(extractFilesOrAbort(), ExtractionOutcome::Complete);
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

// The names whose writes fail, each after its own delay, with ERROR_DISK_FULL.
struct FailingWrite {
  const wchar_t* name;
  DWORD delayMilliseconds;
};
std::vector<FailingWrite> g_failingWrites;

BOOL WINAPI failingWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  std::wstring name = fileNameOf(file);
  for (const FailingWrite& failing : g_failingWrites) {
    if (name == failing.name) {
      Sleep(failing.delayMilliseconds);
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
  }
  return WriteFile(file, buffer, size, written, overlapped);
}

// Hands the file at path with bytes over to the pool as the walk does: the file, its chunks,
// its end. False once a writer has failed.
bool handOver(const fs::path& path, const std::string& bytes) {
  if (!handOverFileOrAbort(path.wstring().c_str())) return false;
  bool going = true;
  for (size_t at = 0; going && at < bytes.size(); at += kChunkRoom) {
    DWORD count = static_cast<DWORD>(std::min<size_t>(kChunkRoom, bytes.size() - at));
    WriteChunk* chunk = takeFreeChunkOrAbort(count);
    if (chunk == nullptr) {
      going = false;
      break;
    }
    memcpy(chunk->bytes, bytes.data() + at, count);
    chunk->size = count;
    handOverChunk(chunk);
  }
  finishFile();
  return going;
}

// Two write failures: the later one in table order fails first in time, the earlier one
// 300 ms into its write, while the files between them are created and written. The pool keeps
// the earlier one, and every file after it that a writer created goes again, as a run that
// wrote one file after another would never have reached them.
TEST(FileWritersTest, TheFirstFailureInTableOrderIsKeptAndTheFilesAfterItGo) {
  TemporaryDirectory temp(L"file_writers_failure");
  fs::path run = temp.path() / "run";
  fs::create_directories(run);
  resetExtractionState();
  wcscpy(g_launchState.extractionDirectory, run.wstring().c_str());
  std::vector<std::string> names = {"late"};
  for (int i = 0; i < 20; i++) names.push_back("s" + std::to_string(i));
  names.push_back("early");
  for (int i = 0; i < 10; i++) names.push_back("t" + std::to_string(i));
  g_failingWrites = {{L"late", 300}, {L"early", 0}};
  g_chunkWriter = failingWrite;

  resetFileWriters();
  ASSERT_TRUE(startFirstFileWriter());
  size_t handedOver = 0;
  while (handedOver < names.size() && handOver(run / names[handedOver], "q")) handedOver++;
  stopFileWriters();
  g_chunkWriter = WriteFile;

  ASSERT_TRUE(fileWriterFailed());
  EXPECT_GT(handedOver, 21u) << "the files up to the later failure were all handed over";
  EXPECT_EQ(deleteFilesAfterFailedFile(), 0u);
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(run)) left.push_back(item.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"late"});
  EXPECT_EQ(readWholeFile(run / "late"), "");
}

}  // namespace
