// The console control handler with a real child process: console_probe plays the parent run
// (a published child handle, an extraction directory, cleanupEnabled), calls the handler on one
// or two threads at once, and reports what became of the child, its handle and the directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace {

// Gives an extraction directory a little tree for the handler's removal to walk.
void fillExtractionDirectory(const std::wstring& directory) {
  CreateDirectoryW((directory + L"\\sub").c_str(), nullptr);
  for (const wchar_t* file : {L"\\main.dll", L"\\sub\\data.bin"}) {
    HANDLE h = CreateFileW((directory + file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
  }
}

struct HandlerCase {
  const char* name;
  const wchar_t* mode;  // handler1, handler2 or stoprace
  int event;
  int cleanupEnabled;
  const wchar_t* child;  // none, ends (by itself, code 7) or ignores (runs on; code 9)
  std::string output;
  const wchar_t* directoryOwner = L"";  // "theirs": found in the way, not made by this run
};

// Runs console_probe in mode for event, with cleanupEnabled as given, on directory.
RunResult runConsoleProbe(const std::wstring& mode, int event, int cleanupEnabled, const std::wstring& directory,
                          const std::wstring& child, const std::wstring& directoryOwner = L"") {
  std::wstring probe = testProgramPath(L"console_probe.exe");
  std::wstring commandLine = L"\"" + probe + L"\" " + mode + L" " + std::to_wstring(event) + L" " +
                             std::to_wstring(cleanupEnabled) + L" \"" + directory + L"\" " + child + L" " +
                             directoryOwner;
  return runProcess(probe, commandLine);
}

// The child's exit code tells who ended it: 7 itself, 0 the handler (after the grace period),
// 99 the probe (nobody had touched it).
TEST(ConsoleHandlerTest, EachEventStopsTheChildAndRemovesTheDirectory) {
  const HandlerCase cases[] = {
      // A child that ends by itself after Ctrl+C or Ctrl+Break chose its exit code: the event
      // counts as handled, and the main path (not run by the probe) removes the directory.
      {"interrupt, child ends within the grace period", L"handler1", 0, 1, L"ends",
       "handler TRUE\r\nstop requested 1\r\nmain took handle no\r\nchild exit 7\r\ndirectory present\r\n"},
      {"break, child ends within the grace period", L"handler1", 1, 1, L"ends",
       "handler TRUE\r\nstop requested 1\r\nmain took handle no\r\nchild exit 7\r\ndirectory present\r\n"},
      {"break, child ignores the event and is terminated", L"handler1", 1, 1, L"ignores",
       "handler FALSE\r\nstop requested 1\r\nmain took handle no\r\nchild exit 0\r\ndirectory absent\r\n"},
      {"close during extraction, no child", L"handler1", 2, 1, L"none",
       "handler FALSE\r\nstop requested 1\r\nmain took handle no\r\ndirectory absent\r\n"},
      {"log-off", L"handler1", 5, 1, L"ends",
       "handler FALSE\r\nstop requested 1\r\nmain took handle no\r\nchild exit 7\r\ndirectory absent\r\n"},
      {"shutdown", L"handler1", 6, 1, L"none",
       "handler FALSE\r\nstop requested 1\r\nmain took handle no\r\ndirectory absent\r\n"},
      // Before the header is validated there is nothing the launcher may remove.
      {"interrupt before cleanupEnabled", L"handler1", 0, 0, L"none",
       "handler FALSE\r\nstop requested 1\r\nmain took handle no\r\ndirectory present\r\n"},
      // A directory that was in the way when the run tried to create its own is not its own.
      {"interrupt with someone else's directory in the way", L"handler1", 0, 1, L"none",
       "handler FALSE\r\nstop requested 1\r\nmain took handle no\r\ndirectory present\r\n", L"theirs"},
      {"code 3 is no event", L"handler1", 3, 1, L"ignores",
       "handler FALSE\r\nstop requested 0\r\nmain took handle yes\r\nchild exit 99\r\ndirectory present\r\n"},
      {"code 4 is no event", L"handler1", 4, 1, L"ignores",
       "handler FALSE\r\nstop requested 0\r\nmain took handle yes\r\nchild exit 99\r\ndirectory present\r\n"},
      {"code 7 is no event", L"handler1", 7, 1, L"ignores",
       "handler FALSE\r\nstop requested 0\r\nmain took handle yes\r\nchild exit 99\r\ndirectory present\r\n"},
      // Two events at once: one handler takes the handle and waits out the grace period while
      // the other finds none; the child is terminated once and the handle closed once.
      {"two overlapping interrupts", L"handler2", 0, 1, L"ignores",
       "handler FALSE FALSE\r\nstop requested 1\r\nmain took handle no\r\nchild exit 0\r\ndirectory absent\r\n"},
      {"two overlapping stops take the handle once", L"stoprace", 0, 1, L"ignores",
       "takers 1\r\nstop requested 0\r\nmain took handle no\r\nchild exit 0\r\ndirectory present\r\n"},
  };
  for (const HandlerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory extraction(L"handler_case");
    const std::wstring directory = extraction.path().wstring();
    fillExtractionDirectory(directory);
    RunResult result = runConsoleProbe(c.mode, c.event, c.cleanupEnabled, directory, c.child, c.directoryOwner);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u);
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, "");
  }
}

// Once the child has ended, the main path asks the handlers what ended it: the run ends with
// the events' code, all 32 bits, unless a Ctrl+C or Ctrl+Break was answered by the child's own
// end within the grace period, whose code is then passed on.
TEST(ConsoleHandlerTest, TheMainPathEndsWithTheEventCodeUnlessTheChildAnsweredIt) {
  const struct {
    const char* name;
    const wchar_t* mode;
    int event;
    const wchar_t* child;
    uint32_t exitCode;
    std::string output;
    bool directoryRemains;  // the probe's main path removes nothing itself
  } cases[] = {
      {"interrupt, child ends within the grace period", L"settle", 0, L"ends", 7, "passed on 7\r\n", true},
      {"break, child ends within the grace period", L"settle", 1, L"ends", 7, "passed on 7\r\n", true},
      // The event reached the child first, which ended on it before the parent's handler ran.
      {"interrupt that comes after the child's end", L"late", 0, L"ends", 7, "passed on 7\r\n", true},
      {"interrupt, child ignores the event and is terminated", L"settle", 0, L"ignores", 0xC000013Au, "", false},
      {"close, child ends by itself", L"settle", 2, L"ends", 0xC000013Au, "", false},
      {"close that comes after the child's end", L"late", 2, L"ends", 0xC000013Au, "", false},
      {"log-off", L"settle", 5, L"ends", 0xC000013Au, "", false},
      {"shutdown", L"settle", 6, L"ends", 0xC000013Au, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory extraction(L"settle_case");
    const std::wstring directory = extraction.path().wstring();
    fillExtractionDirectory(directory);
    RunResult result = runConsoleProbe(c.mode, c.event, 1, directory, c.child);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.standardOutput, c.output);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(GetFileAttributesW(directory.c_str()) != INVALID_FILE_ATTRIBUTES, c.directoryRemains);
  }
}

}  // namespace
