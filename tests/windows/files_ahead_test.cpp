// Opening files ahead of their writers (attached/files_ahead.h), called here on the test's own
// thread as the thread of directories_ahead.h calls it: each file opened once, in table order,
// and handed to its writer; a file it cannot open left to its writer, and nothing opened after
// it; nothing opened at all once a writer has failed, a stop is marked or a handler holds the
// gate; files no writer took deleted at the end, and a stop's close leaving them in place.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "attached/files_ahead.h"
#include "attached/stream_decoder.h"
#include "launcher/launch_state.h"
#include "tests/windows/support/extraction_fixtures.h"
#include "tests/windows/support/temporary_directory.h"

namespace fs = std::filesystem;

namespace {

bool noWriterFailed() { return false; }
bool aWriterFailed() { return true; }

// An extraction directory holding nothing, and a table of count empty files f0, f1, ... in
// it, ready for openFilesAhead.
class FilesAheadRun {
 public:
  FilesAheadRun(const wchar_t* name, int count) : temp_(name) {
    std::vector<TableRecord> records;
    for (int i = 0; i < count; i++) {
      std::string file = "f" + std::to_string(i);
      records.push_back({0, 0, std::u16string(file.begin(), file.end())});
    }
    records.back().flags = LastEntry;
    data_ = attachedDataOf(records, FrameBuilder().finish());
    run_ = temp_.path() / "run";
    fs::create_directories(run_);
    prepareExtraction(data_, run_);
    entries_ = tableEntries();
    resetFilesAhead();
  }
  ~FilesAheadRun() { releaseDecompressionState(); }
  const FileTableEntry* entries() const { return entries_.data(); }
  uint64_t count() const { return entries_.size(); }
  fs::path file(int i) const { return run_ / ("f" + std::to_string(i)); }
  // The files in the extraction directory, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(run_)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TemporaryDirectory temp_;
  std::string data_;
  fs::path run_;
  std::vector<FileTableEntry> entries_;
};

// Whether a handle is open on path: the files are opened without sharing, so a second open
// fails with a sharing violation while one is.
bool isOpen(const fs::path& path) {
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

TEST(FilesAheadTest, EachFileIsOpenedOnceAndHandedToItsWriter) {
  FilesAheadRun run(L"files_ahead_taken", 5);
  openFilesAhead(run.entries(), run.count(), noWriterFailed);
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(isOpen(run.file(i)));
    HANDLE file = takeFileOpenedAhead(i);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "w", 1, &written, nullptr));
    CloseHandle(file);
  }
  // Every file was taken: the discard leaves them as their writers wrote them.
  discardFilesOpenedAhead(run.entries());
  for (int i = 0; i < 5; i++) EXPECT_EQ(readWholeFile(run.file(i)), "w") << i;
}

TEST(FilesAheadTest, FilesNoWriterTookAreDeletedWhileAStopOnlyClosesThem) {
  {
    FilesAheadRun run(L"files_ahead_discarded", 4);
    openFilesAhead(run.entries(), run.count(), noWriterFailed);
    HANDLE first = takeFileOpenedAhead(0);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    CloseHandle(first);
    discardFilesOpenedAhead(run.entries());
    EXPECT_EQ(run.files(), std::vector<std::string>{"f0"});
  }
  {
    // The console handler's stop path: every parked handle closed, from any thread, and the
    // files left for the removal that follows.
    FilesAheadRun run(L"files_ahead_stopped", 4);
    openFilesAhead(run.entries(), run.count(), noWriterFailed);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(isOpen(run.file(i))) << i;
    closeFilesOpenedAhead();
    for (int i = 0; i < 4; i++) EXPECT_FALSE(isOpen(run.file(i))) << i;
    EXPECT_EQ(run.files(), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
    // Closed by the stop, so neither a writer nor the discard closes them again.
    EXPECT_EQ(takeFileOpenedAhead(0), INVALID_HANDLE_VALUE);
    discardFilesOpenedAhead(run.entries());
    EXPECT_EQ(run.files(), (std::vector<std::string>{"f0", "f1", "f2", "f3"}));
  }
}

TEST(FilesAheadTest, AFileThatCannotBeOpenedIsLeftToItsWriterAndNothingAfterItIsOpened) {
  FilesAheadRun run(L"files_ahead_in_the_way", 5);
  writeWholeFile(run.file(2), "in the way");
  openFilesAhead(run.entries(), run.count(), noWriterFailed);
  for (int i = 0; i < 2; i++) {
    HANDLE file = takeFileOpenedAhead(i);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << i;
    CloseHandle(file);
  }
  // Its writer creates (here: replaces) it itself, and the writers go on without the thread.
  EXPECT_EQ(takeFileOpenedAhead(2), INVALID_HANDLE_VALUE);
  EXPECT_EQ(takeFileOpenedAhead(3), INVALID_HANDLE_VALUE);
  EXPECT_EQ(readWholeFile(run.file(2)), "in the way");
  EXPECT_EQ(run.files(), (std::vector<std::string>{"f0", "f1", "f2"}));
}

struct RefusalCase {
  const char* what;
  bool (*writerFailed)();
  bool stopMarked;   // a console event was acted on
  bool gateHeld;     // a handler holds the stop gate
};

TEST(FilesAheadTest, NothingIsOpenedOnceAWriterFailedOrAStopIsUnderWay) {
  const RefusalCase cases[] = {
      {"a writer failed", aWriterFailed, false, false},
      {"a stop is marked", noWriterFailed, true, false},
      {"a handler holds the gate", noWriterFailed, false, true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    FilesAheadRun run(L"files_ahead_refused", 3);
    g_launchState.stopRequested = c.stopMarked ? 1 : 0;
    if (c.gateHeld) AcquireSRWLockExclusive(&g_launchState.stopGate);
    openFilesAhead(run.entries(), run.count(), c.writerFailed);
    if (c.gateHeld) ReleaseSRWLockExclusive(&g_launchState.stopGate);
    g_launchState.stopRequested = 0;
    EXPECT_TRUE(run.files().empty());
    EXPECT_EQ(takeFileOpenedAhead(0), INVALID_HANDLE_VALUE);
  }
}

}  // namespace
