// The thread that works ahead of the writers (attached/directories_ahead.h): the directories
// of a plain table made ahead and the files opened ahead discarded when no writer takes them,
// nothing made once a writer has failed, and after a failure the directories that only later
// files need removed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attached/directories_ahead.h"
#include "attached/directory_registry.h"
#include "attached/stream_decoder.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

bool noWriterFailed() { return false; }

// How often the thread has asked whether a writer has failed; this one says one has.
volatile LONG g_failureAsked = 0;
bool aWriterFailed() {
  InterlockedIncrement(&g_failureAsked);
  return true;
}

// A plain table of 40 files of one byte in 8 directories with a subdirectory each
// (d<i % 8>\sub\f<i>), prepared for extraction into a fresh extraction directory that exists.
class PlainTableRun {
 public:
  explicit PlainTableRun(const wchar_t* name) : temp_(name), run_(temp_.path() / "run") {
    std::vector<TableRecord> records;
    for (int i = 0; i < 40; i++) {
      std::string file = "d" + std::to_string(i % 8) + "\\sub\\f" + std::to_string(i);
      records.push_back({0, 1, std::u16string(file.begin(), file.end())});
    }
    records.back().flags = LastEntry;
    data_ = attachedDataOf(records, FrameBuilder().raw(std::string(40, 'q')).finish());
    prepareExtraction(data_, run_);
    fs::create_directories(run_);
  }
  ~PlainTableRun() { releaseDecompressionState(); }
  const fs::path& run() const { return run_; }

 private:
  TemporaryDirectory temp_;
  fs::path run_;
  std::string data_;
};

// Waits until done() holds, for at most a minute (the machine may be loaded); whether it did.
template <typename Condition>
bool eventually(Condition done) {
  for (int i = 0; i < 6000 && !done(); i++) Sleep(10);
  return done();
}

// With no writer at all, the thread makes every directory of a plain table and then opens
// every file (fewer than the limit). Stopped with none of them taken, it closes and deletes
// the files; the directories stay for the writers or the removal.
TEST(DirectoriesAheadTest, APlainTableHasItsDirectoriesMadeAndItsFilesOpenedAhead) {
  PlainTableRun table(L"directories_ahead_plain");
  const fs::path& run = table.run();
  startMakingDirectoriesAhead(g_launchState.fileTableCursor, noWriterFailed);
  // The files are opened in table order: the last one is the last thing the thread does.
  ASSERT_TRUE(eventually([&] { return fs::exists(run / "d7" / "sub" / "f39"); }));
  for (int d = 0; d < 8; d++) {
    fs::path directory = run / ("d" + std::to_string(d));
    for (const fs::path& level : {directory, directory / "sub"}) {
      EXPECT_TRUE(fs::is_directory(level)) << level;
      EXPECT_TRUE(isDirectoryRecorded(level.wstring().c_str())) << level;
    }
  }
  for (int i = 0; i < 40; i++) {
    fs::path file = run / ("d" + std::to_string(i % 8)) / "sub" / ("f" + std::to_string(i));
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  stopMakingDirectoriesAhead();
  std::vector<std::wstring> left = listTree(run.wstring());
  EXPECT_EQ(left.size(), 16u) << "the 16 directories, and no file";
  for (const std::wstring& path : left) EXPECT_TRUE(fs::is_directory(run / path)) << utf8Of(path);
}

// A writer failed before the thread made anything: it asks before the first directory, and
// then makes nothing, and opens nothing.
TEST(DirectoriesAheadTest, NothingIsMadeOnceAWriterHasFailed) {
  PlainTableRun table(L"directories_ahead_failed");
  startMakingDirectoriesAhead(g_launchState.fileTableCursor, aWriterFailed);
  ASSERT_TRUE(eventually([] { return g_failureAsked > 0; }));
  stopMakingDirectoriesAhead();
  EXPECT_TRUE(listTree(table.run().wstring()).empty());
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
TEST(DirectoriesAheadTest, DirectoriesOfFilesAfterAFailureAreRemovedAgain) {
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
