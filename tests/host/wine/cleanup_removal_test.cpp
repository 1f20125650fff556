// The removal on trees that only the host can make under Wine: a directory link inside the tree,
// and a chain of directories as deep as the path limit allows. removal_probe runs one
// removeDirectoryTree call under Wine, on a thread with a 128 KiB stack.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/launcher_builder.h"
#include "tests/support/wine_process.h"

namespace {

namespace fs = std::filesystem;

ProcessResult runRemovalProbe(const fs::path& target, int timeoutSeconds = 120) {
  WineRunOptions options;
  options.timeoutSeconds = timeoutSeconds;
  return runUnderWine(windowsBuildDirectory() / "removal_probe.exe", {windowsPathOf(target)}, options);
}

// A directory link inside the tree is never entered: whatever it points to keeps all its
// contents, and everything else in the tree goes.
//
// Wine 8.0 shows a Unix symbolic link to a directory as a directory reparse point, as Windows
// shows a directory link or junction, but its RemoveDirectoryW acts on the link's target: it
// fails for a target that has contents (and would remove an empty one). So under Wine 8.0 the
// link itself stays, the tree around it with it, and the attempt reports failure; on Windows the
// link goes and the result is true. Wine 8.0 cannot create links from Windows code at all
// (CreateSymbolicLinkW does nothing), so the host makes it.
TEST(CleanupRemovalTest, ADirectoryLinkInsideTheTreeIsNeverFollowed) {
  fs::path directory = makeTestDirectory("cleanup_link");
  fs::path tree = directory / "tree";
  fs::path outside = directory / "outside";
  fs::create_directories(tree / "sub");
  fs::create_directories(outside / "inner");
  writeFileBytes(tree / "a.txt", "a");
  writeFileBytes(tree / "sub" / "b.txt", "b");
  writeFileBytes(outside / "kept.txt", "kept");
  writeFileBytes(outside / "inner" / "kept2.txt", "kept2");
  fs::create_directory_symlink(outside, tree / "link");

  ProcessResult result = runRemovalProbe(tree);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.standardOutput, "false\r\n");  // Windows: "true"

  // The link's target is untouched.
  EXPECT_EQ(readFileBytes(outside / "kept.txt"), "kept");
  EXPECT_EQ(readFileBytes(outside / "inner" / "kept2.txt"), "kept2");
  // Everything else in the tree is gone; only the link (Wine 8.0) and its parent remain.
  EXPECT_FALSE(fs::exists(tree / "a.txt"));
  EXPECT_FALSE(fs::exists(tree / "sub"));
  EXPECT_TRUE(fs::is_symlink(tree / "link"));
  fs::remove(tree / "link");
}

// No link of any kind is followed, wherever it stands, and what it points to keeps all it
// holds. Under Wine 8.0 a Unix symbolic link to a file looks like a plain file (attributes 0x20,
// the target's file id and link count) and DeleteFileW on it deletes the target; one to an empty
// directory goes with RemoveDirectoryW. Neither link can be removed from Windows code there, so
// the links stay, the directories that hold them with them, and the attempt reports failure;
// everything else goes.
TEST(CleanupRemovalTest, NoLinkIsFollowedNorWhatItPointsToRemoved) {
  const struct {
    const char* name;
    const char* link;  // where the link stands, relative to the tree ("" for the tree itself)
    bool toDirectory;  // a link to the outside directory; else to its file
    bool emptyTarget;  // the outside directory holds nothing
  } cases[] = {
      {"a link to a file inside the tree", "lib/settings.txt", false, false},
      {"a link to an empty directory inside the tree", "lib/cache", true, true},
      {"the tree itself a link to a file", "", false, false},
      {"the tree itself a link to an empty directory", "", true, true},
      {"the tree itself a link to a directory with contents", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path directory = makeTestDirectory("cleanup_no_follow");
    fs::path outside = directory / "outside";
    fs::create_directories(outside);
    if (!c.emptyTarget) writeFileBytes(outside / "victim.txt", "victim");
    fs::path target = c.toDirectory ? outside : outside / "victim.txt";
    fs::path tree = directory / "tree";
    bool treeIsLink = std::string(c.link).empty();
    if (treeIsLink) {
      fs::create_symlink(target, tree);
    } else {
      fs::create_directories(tree / "lib");
      writeFileBytes(tree / "a.txt", "a");
      writeFileBytes(tree / "lib" / "b.txt", "b");
      fs::create_symlink(target, tree / c.link);
    }

    ProcessResult result = runRemovalProbe(tree);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, "false\r\n");  // Windows: "true", the link goes

    EXPECT_TRUE(fs::is_directory(outside));
    if (!c.emptyTarget) EXPECT_EQ(readFileBytes(outside / "victim.txt"), "victim");
    if (treeIsLink) {
      EXPECT_TRUE(fs::is_symlink(tree));
    } else {
      EXPECT_TRUE(fs::is_symlink(tree / c.link));
      EXPECT_FALSE(fs::exists(tree / "a.txt"));
      EXPECT_FALSE(fs::exists(tree / "lib" / "b.txt"));
    }
    fs::remove_all(directory);
  }
}

// A tree wide enough that the removal's helper threads list it beside the caller, with links in
// every branch, at two depths, to the same file and the same directories outside: whichever
// thread meets a link, nothing it points to goes, and everything else in the tree does. Under
// Wine 8.0 the links stay with the directories that hold them (see above).
TEST(CleanupRemovalTest, LinksThatSeveralThreadsMeetAtOnceAreNeverFollowed) {
  fs::path directory = makeTestDirectory("cleanup_links_threads");
  fs::path outside = directory / "outside";
  fs::path tree = directory / "tree";
  fs::create_directories(outside / "inner");
  writeFileBytes(outside / "victim.txt", "victim");
  writeFileBytes(outside / "inner" / "kept.txt", "kept");
  fs::create_directories(outside / "empty");
  const int branches = 24;
  for (int i = 0; i < branches; i++) {
    fs::path branch = tree / ("b" + std::to_string(i));
    fs::create_directories(branch / "sub" / "deeper");
    writeFileBytes(branch / "a.txt", "a");
    writeFileBytes(branch / "sub" / "b.txt", "b");
    writeFileBytes(branch / "sub" / "deeper" / "c.txt", "c");
    fs::create_symlink(outside / "victim.txt", branch / "file_link");
    fs::create_directory_symlink(outside, branch / "sub" / "directory_link");
    fs::create_directory_symlink(outside / "empty", branch / "sub" / "deeper" / "empty_link");
  }
  writeFileBytes(tree / "top.txt", "top");

  ProcessResult result = runRemovalProbe(tree);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(result.standardOutput, "false\r\n");  // Windows: "true", the links go

  EXPECT_EQ(readFileBytes(outside / "victim.txt"), "victim");
  EXPECT_EQ(readFileBytes(outside / "inner" / "kept.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(outside / "empty"));
  EXPECT_FALSE(fs::exists(tree / "top.txt"));
  for (int i = 0; i < branches; i++) {
    SCOPED_TRACE(i);
    fs::path branch = tree / ("b" + std::to_string(i));
    EXPECT_FALSE(fs::exists(branch / "a.txt"));
    EXPECT_FALSE(fs::exists(branch / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(branch / "sub" / "deeper" / "c.txt"));
    EXPECT_TRUE(fs::is_symlink(branch / "file_link"));
    EXPECT_TRUE(fs::is_symlink(branch / "sub" / "directory_link"));
    EXPECT_TRUE(fs::is_symlink(branch / "sub" / "deeper" / "empty_link"));
  }
  fs::remove_all(directory);
}

// The longest Windows path that Wine 8.0 can reach on drive Z:. Wine turns "Z:\rest" into
// "<prefix>/dosdevices/z:/rest" and hands that to the system, which refuses paths over 4,095
// bytes.
size_t wineLimitOnDriveZ() {
  const char* prefix = getenv("WINEPREFIX");
  std::string unixPrefix = fs::absolute(prefix ? prefix : BRAXEL_WINE_PREFIX).lexically_normal().string();
  while (unixPrefix.size() > 1 && unixPrefix.back() == '/') unixPrefix.pop_back();
  return 4095 - (unixPrefix.size() + strlen("/dosdevices/z:")) + strlen("Z:");
}

// A chain of one-letter directories, removed on a 128 KiB stack, where a walk that held its
// path buffers on the stack would overflow within a dozen levels. With BRAXEL_LONG_TESTS=1 the
// chain goes as deep as the path limit allows: 4,095 characters for the removal's own bounds,
// less under Wine (see wineLimitOnDriveZ), some two thousand levels. Wine resolves every path
// component by component, so that depth costs minutes; the suite's default of 400 levels takes
// seconds and still proves the walk's depth does not live on the stack.
TEST(CleanupRemovalTest, RemovesATreeAsDeepAsThePathLimitAllows) {
  const char* longTests = getenv("BRAXEL_LONG_TESTS");
  bool fullDepth = longTests != nullptr && std::string(longTests) == "1";
  const size_t defaultLevels = 400;
  fs::path directory = makeTestDirectory("cleanup_deep");
  fs::path top = directory / "d";
  std::string windowsTop = windowsPathOf(top);
  size_t limit = std::min<size_t>(4095, wineLimitOnDriveZ());
  ASSERT_GT(limit, windowsTop.size() + 2000) << "the build directory's path leaves too little room";

  // mkdir relative to the previous level keeps the host side linear in the depth.
  std::string unixPath = top.string();
  ASSERT_EQ(mkdir(unixPath.c_str(), 0755), 0);
  size_t windowsLength = windowsTop.size();
  size_t levels = 1;
  // Room for one more level and the file "\f" below it.
  while (windowsLength + 2 + 2 <= limit && (fullDepth || levels < defaultLevels)) {
    unixPath += "/d";
    ASSERT_EQ(mkdir(unixPath.c_str(), 0755), 0) << unixPath.size();
    windowsLength += 2;
    levels++;
  }
  writeFileBytes(unixPath + "/f", "bottom");
  RecordProperty("levels", static_cast<int>(levels));
  RecordProperty("deepestEntryLength", static_cast<int>(windowsLength + 2));

  // Wine resolves every path component by component, so each call costs time in proportion
  // to the depth: allow minutes.
  ProcessResult result = runRemovalProbe(top, 500);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.standardOutput, "true\r\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_FALSE(fs::exists(top));
}

}  // namespace
