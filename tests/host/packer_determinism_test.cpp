// The same application gives the same bytes: whatever order the tree was created or is listed
// in, however many threads compress it, wherever the output goes; and 'pack' is exactly
// 'write' followed by 'link'.
#include <gtest/gtest.h>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

struct TreeFile {
  std::string relative;
  std::string content;
};

std::vector<TreeFile> applicationFiles(const fs::path& mainDll) {
  std::vector<TreeFile> files = {{"bin/core.dll", readFileBytes(mainDll)}};
  for (int i = 0; i < 40; i++) {
    std::string text;
    for (int k = 0; k <= i; k++) text += "line " + std::to_string(i * k) + "\n";
    files.push_back({"lib/module" + std::to_string(i % 5) + "/part" + std::to_string(i) + ".txt", text});
  }
  files.push_back({"B.txt", "b"});
  files.push_back({"a.txt", std::string(70000, 'a')});
  files.push_back({"empty", ""});
  return files;
}

void expectSameBytes(const fs::path& a, const fs::path& b) {
  std::string first = readFileBytes(a), second = readFileBytes(b);
  EXPECT_FALSE(first.empty()) << a;
  EXPECT_TRUE(first == second) << a << " and " << b << " differ";
}

TEST(PackerDeterminismTest, SameInputGivesTheSameAttachedDataAndExecutable) {
  fs::path directory = makeTestDirectory("packer_determinism");
  std::vector<TreeFile> files = applicationFiles(buildFixtureImage(directory, FixtureImage::MainDll));
  // Two copies of the tree, created in opposite orders, so that directories list their
  // entries differently and the files carry different times.
  fs::path first = directory / "first", second = directory / "second";
  for (const TreeFile& file : files) writeTreeFile(first, file.relative, file.content);
  for (auto file = files.rbegin(); file != files.rend(); ++file) writeTreeFile(second, file->relative, file->content);

  struct Run {
    fs::path app;
    std::string main;
    std::string threads;
    fs::path output;
  };
  const Run runs[] = {
      {first, "bin/core.dll", "1", directory / "one.bin"},
      {second, "bin\\core.dll", "3", directory / "out" / "two.bin"},
  };
  fs::create_directories(directory / "out");
  for (const Run& run : runs) {
    ProcessResult result = runBraxelPack({"write", run.app.string(), "--main", run.main, "--threads", run.threads,
                                          "-o", run.output.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
  }
  expectSameBytes(runs[0].output, runs[1].output);

  const fs::path packed[] = {directory / "one.exe", directory / "out" / "two.exe"};
  for (int i = 0; i < 2; i++) {
    ProcessResult result = runBraxelPack({"pack", runs[i].app.string(), "--main", runs[i].main, "-o", packed[i].string(),
                                          "--launcher-dir", windowsBuildDirectory().string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
  }
  expectSameBytes(packed[0], packed[1]);
  fs::path linked = directory / "linked.exe";
  ProcessResult result = runBraxelPack({"link", runs[0].output.string(), "-o", linked.string(), "--launcher-dir",
                                        windowsBuildDirectory().string()});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  expectSameBytes(linked, packed[0]);
  // The executable carries the attached data exactly as written.
  EXPECT_NE(readFileBytes(linked).find(readFileBytes(runs[0].output)), std::string::npos);
  // Nothing of the intermediate steps stays beside the outputs.
  for (const fs::path& place : {directory, directory / "out"}) {
    EXPECT_FALSE(hasEntryStartingWith(place, ".")) << place;
  }
}

// braxel-pack finds the launcher template by itself, in an install tree as in the build tree,
// and both give the same executable.
TEST(PackerDeterminismTest, InstalledPackerFindsItsLauncherTemplate) {
  fs::path directory = makeTestDirectory("packer_install_tree");
  fs::path prefix = directory / "prefix";
  fs::path hostBuild = fs::path(BRAXEL_PACK_EXECUTABLE).parent_path();
  for (const fs::path& tree : {hostBuild, windowsBuildDirectory()}) {
    std::string command = "cmake --install '" + tree.string() + "' --prefix '" + prefix.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "data/readme.txt", "installed\n");

  fs::path installed = directory / "installed.exe", built = directory / "built.exe";
  ProcessResult result = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", built.string()});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  std::string command = "'" + (prefix / "bin" / "braxel-pack").string() + "' pack '" + app.string() +
                        "' --main main.dll -v -o '" + installed.string() + "' 2>" + (directory / "log").string();
  ASSERT_EQ(std::system(command.c_str()), 0) << readFileBytes(directory / "log");
  EXPECT_NE(readFileBytes(directory / "log").find((prefix / "lib" / "braxel-onefile" / "x86_64-w64-mingw32").string()),
            std::string::npos)
      << readFileBytes(directory / "log");
  expectSameBytes(installed, built);
}

}  // namespace
