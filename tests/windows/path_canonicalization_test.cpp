// Path canonicalisation against real files in a temporary directory: final-path resolution,
// the "\\?\" prefix rules, short directory parts, and the bounds that end the process.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/path_canonicalization.h"
#include "tests/windows/support/probe_support.h"
#include "tests/windows/support/process_runner.h"
#include "tests/windows/support/temporary_directory.h"

namespace {

std::wstring shortPathOf(const std::wstring& path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  EXPECT_GT(length, 0u) << utf8Of(path);
  return std::wstring(buffer, length);
}

std::wstring upperCase(std::wstring text) {
  for (wchar_t& c : text) c = towupper(c);
  return text;
}

void writeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8Of(path);
  CloseHandle(file);
}

// The operations in place on a buffer of exactly capacity characters.
std::wstring resolved(const std::wstring& path, uint32_t capacity = 4097) {
  std::vector<wchar_t> buffer(capacity, L'\0');
  wmemcpy(buffer.data(), path.c_str(), path.size() + 1);
  resolveFinalPathOrAbort(buffer.data(), capacity);
  return buffer.data();
}

std::wstring shortened(const std::wstring& path, uint64_t capacity = 4097) {
  std::vector<wchar_t> buffer(capacity, L'\0');
  wmemcpy(buffer.data(), path.c_str(), path.size() + 1);
  shortenDirectoryPartOrAbort(buffer.data(), capacity);
  return buffer.data();
}

std::wstring canonical(const std::wstring& path, uint32_t capacity = 4097) {
  std::vector<wchar_t> buffer(capacity, L'\0');
  wmemcpy(buffer.data(), path.c_str(), path.size() + 1);
  canonicalizeExecutablePath(buffer.data(), capacity);
  return buffer.data();
}

std::wstring removedPrefix(const std::wstring& path) {
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(L'\0');
  removeFinalPathPrefix(buffer.data());
  return buffer.data();
}

struct Row {
  const char* name;
  std::wstring input;
  std::wstring expected;
};

// A directory below the temporary directory, with long names that have short forms:
//   <root>\Long Directory Name\Long File Name.exe
//   <root>\Other Directory\Long File Name.exe   (a copy: another file)
//   <root>\a b\x                               (a name whose short form is longer)
class PathCanonicalizationTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path().wstring();
    directory_ = root_ + L"\\Long Directory Name";
    file_ = directory_ + L"\\Long File Name.exe";
    copy_ = root_ + L"\\Other Directory\\Long File Name.exe";
    ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\Other Directory").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root_ + L"\\a b").c_str(), nullptr));
    writeFile(file_);
    writeFile(copy_);
    writeFile(root_ + L"\\a b\\x");
    shortDirectory_ = shortPathOf(directory_);
    // The tests below mean something only when the short form differs.
    ASSERT_NE(shortDirectory_, directory_);
  }

  TemporaryDirectory temp_{L"canonical"};
  std::wstring root_, directory_, file_, copy_, shortDirectory_;
};

TEST_F(PathCanonicalizationTest, ResolveFinalPathGivesTheFinalDrivePathOrLeavesThePathAlone) {
  std::vector<Row> rows = {
      {"long drive path", file_, file_},
      {"with the \\\\?\\ prefix", L"\\\\?\\" + file_, file_},
      {"short directory part", shortDirectory_ + L"\\Long File Name.exe", file_},
      {"upper case", upperCase(file_), file_},
      {"missing file", root_ + L"\\missing.exe", root_ + L"\\missing.exe"},
      // A path that cannot be opened keeps even its prefix: the prefix rules are not applied.
      {"missing file with prefix", L"\\\\?\\" + root_ + L"\\missing.exe",
       L"\\\\?\\" + root_ + L"\\missing.exe"},
      // Directories cannot be opened without backup semantics.
      {"directory", directory_, directory_},
  };
  // Wine maps the host's root to Z:, so a file on C: is also reachable through Z: and the
  // prefix's drive_c directory: another spelling of the same file.
  wchar_t prefix[MAX_PATH];
  DWORD prefixLength = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  if (prefixLength > 0 && prefixLength < MAX_PATH && file_.rfind(L"C:\\", 0) == 0) {
    std::wstring hostSpelling = L"Z:" + std::wstring(prefix) + L"/drive_c/" + file_.substr(3);
    for (wchar_t& c : hostSpelling) c = c == L'/' ? L'\\' : c;
    rows.push_back({"through the host's drive", hostSpelling, file_});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(resolved(row.input), row.expected);
  }
}

TEST_F(PathCanonicalizationTest, ThePrefixRulesKeepOnlyAPrefixThatIsNeeded) {
  const Row rows[] = {
      {"drive", L"\\\\?\\C:\\dir\\launcher.exe", L"C:\\dir\\launcher.exe"},
      {"drive root", L"\\\\?\\C:", L"C:"},
      // Only the colon is looked at, not the character before it.
      {"any character before the colon", L"\\\\?\\1:\\x", L"1:\\x"},
      {"network share", L"\\\\?\\UNC\\server\\share\\dir\\launcher.exe",
       L"\\\\server\\share\\dir\\launcher.exe"},
      {"network prefix alone", L"\\\\?\\UNC\\", L"\\\\"},
      {"volume without drive letter",
       L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\dir\\launcher.exe",
       L"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\dir\\launcher.exe"},
      {"prefix alone", L"\\\\?\\", L"\\\\?\\"},
      {"prefix and one character", L"\\\\?\\C", L"\\\\?\\C"},
      {"ordinary drive path", L"C:\\dir\\launcher.exe", L"C:\\dir\\launcher.exe"},
      {"ordinary network path", L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
      {"empty", L"", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(removedPrefix(row.input), row.expected);
  }
}

TEST_F(PathCanonicalizationTest, ShortenDirectoryPartShortensAllButTheLastComponent) {
  const Row rows[] = {
      {"long names", file_, shortDirectory_ + L"\\Long File Name.exe"},
      {"already short", shortDirectory_ + L"\\Long File Name.exe",
       shortDirectory_ + L"\\Long File Name.exe"},
      {"trailing backslash", directory_ + L"\\", shortDirectory_ + L"\\"},
      {"missing last component", directory_ + L"\\missing.exe", shortDirectory_ + L"\\missing.exe"},
      {"missing directory", root_ + L"\\Missing Directory\\Long File Name.exe",
       root_ + L"\\Missing Directory\\Long File Name.exe"},
      {"empty directory part", L"\\Long File Name.exe", L"\\Long File Name.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shortened(row.input), row.expected);
  }
}

TEST_F(PathCanonicalizationTest, APathWithoutBackslashIsShortenedWhole) {
  wchar_t previous[4096];
  GetCurrentDirectoryW(4096, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(directory_.c_str()));
  std::wstring expected = shortPathOf(L"Long File Name.exe");
  std::wstring whole = shortened(L"Long File Name.exe");
  std::wstring missing = shortened(L"missing.exe");
  SetCurrentDirectoryW(previous);
  EXPECT_NE(expected, L"Long File Name.exe");
  EXPECT_EQ(whole, expected);
  EXPECT_EQ(missing, L"missing.exe");
}

TEST_F(PathCanonicalizationTest, EverySpellingOfOneFileHasOneCanonicalFormAndACopyAnother) {
  std::wstring expected = shortDirectory_ + L"\\Long File Name.exe";
  const std::wstring spellings[] = {
      file_,
      L"\\\\?\\" + file_,
      shortDirectory_ + L"\\Long File Name.exe",
      upperCase(file_),
      L"\\\\?\\" + shortDirectory_ + L"\\Long File Name.exe",
  };
  for (const std::wstring& spelling : spellings) {
    EXPECT_EQ(canonical(spelling), expected) << utf8Of(spelling);
  }
  EXPECT_NE(canonical(copy_), expected);
  // The capacity the role test gives the parent's image path.
  EXPECT_EQ(canonical(file_, 2048), expected);
}

// Bounds: a real process, which must end with code 3 and write nothing.
struct BoundCase {
  const char* name;
  const wchar_t* operation;
  std::wstring path;
  uint64_t capacity;
  bool aborts;
  std::wstring output;
};

TEST_F(PathCanonicalizationTest, EveryOverrunBoundEndsTheProcessAndTheLastFittingSizeDoesNot) {
  std::wstring shortSpelling = shortDirectory_ + L"\\Long File Name.exe";
  std::wstring missing = root_ + L"\\missing.exe";
  // The system reports the final path with its "\\?\" prefix, which needs room too.
  uint64_t finalLength = 4 + file_.size();
  // Below the short form of the root, so that only "a b" changes length when shortened.
  std::wstring aB = shortPathOf(root_) + L"\\a b";
  std::wstring aBShort = shortPathOf(aB);
  ASSERT_GT(aBShort.size(), aB.size());
  const BoundCase cases[] = {
      // The input itself must be shorter than the capacity.
      {"input fills the capacity", L"resolve", missing, missing.size(), true, L""},
      {"input one shorter", L"resolve", missing, missing.size() + 1, false, missing},
      {"input fills the capacity (shorten)", L"shorten", file_, file_.size(), true, L""},
      // The final path, prefix included, against the capacity: N - 1, N, N + 1.
      {"final path one too long", L"resolve", shortSpelling, finalLength, true, L""},
      {"final path fits exactly", L"resolve", shortSpelling, finalLength + 1, false, file_},
      {"final path with room", L"resolve", shortSpelling, finalLength + 2, false, file_},
      {"canonical, final path one too long", L"canonical", shortSpelling, finalLength, true, L""},
      // "a b" has a short form longer than itself, so shortening can overflow.
      {"short form does not fit", L"shorten", aB + L"\\x", aBShort.size(), true, L""},
      {"no room for the backslash", L"shorten", aB + L"\\", aBShort.size() + 1, true, L""},
      {"backslash fits exactly", L"shorten", aB + L"\\", aBShort.size() + 2, false,
       aBShort + L"\\"},
      {"no room for the last component", L"shorten", aB + L"\\x", aBShort.size() + 2, true,
       L""},
      {"last component fits exactly", L"shorten", aB + L"\\x", aBShort.size() + 3, false,
       aBShort + L"\\x"},
  };
  std::wstring probe = testProgramPath(L"canonical_probe.exe");
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A backslash before the closing quote must be doubled to stay a backslash.
    std::wstring quoted = L"\"" + c.path + (c.path.back() == L'\\' ? L"\\\"" : L"\"");
    RunResult result = runProcess(probe, L"\"" + probe + L"\" " + c.operation + L" " +
                                             std::to_wstring(c.capacity) + L" " + quoted);
    ASSERT_TRUE(result.started);
    if (c.aborts) {
      EXPECT_EQ(result.exitCode, 3u);
      EXPECT_EQ(result.standardOutput, "");
    } else {
      EXPECT_EQ(result.exitCode, 0u);
      EXPECT_EQ(result.standardOutput, utf8Of(c.output) + "\r\n");
    }
    EXPECT_EQ(result.standardError, "");
  }
}

}  // namespace
