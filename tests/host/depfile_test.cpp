// packer/pack/depfile: the dependency file that 'write' and 'pack' write with --depfile. Every
// path absolute and escaped as Make and Ninja read it, the files in table order and then every
// directory, files braxel-pack adds from elsewhere left out, and a path the format cannot carry
// refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packer/pack/depfile.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

PackedFile fileAt(std::vector<std::string> hostComponents) {
  PackedFile file;
  file.hostComponents = std::move(hostComponents);
  return file;
}

ApplicationTree treeOf(const fs::path& root, std::vector<PackedFile> files) {
  ApplicationTree tree;
  tree.root = root;
  tree.files = std::move(files);
  return tree;
}

// Make's rule: 2n backslashes and a backslash before a space or '#' stand for n backslashes
// and the character itself; '$$' for '$'. Anything else is taken as it is.
TEST(DepfileTest, EveryPathIsEscapedTheWayMakeAndNinjaReadIt) {
  const struct {
    const char* title;
    std::string name;
    std::string escaped;
  } cases[] = {
      {"a plain name", "a.txt", "a.txt"},
      {"a space", "a b", "a\\ b"},
      {"a hash", "#1", "\\#1"},
      {"a dollar", "$5", "$$5"},
      {"a backslash alone", "a\\b", "a\\b"},
      {"a backslash before a space", "a\\ b", "a\\\\\\ b"},
      {"two backslashes before a hash", "a\\\\#", "a\\\\\\\\\\#"},
      {"spaces in a row", "a  b", "a\\ \\ b"},
      {"non-ASCII", "na\xC3\xAFve", "na\xC3\xAFve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string text;
    ASSERT_FALSE(dependencyFileText("/build/out dir/app.exe", treeOf("/src/app", {fileAt({c.name})}), &text));
    EXPECT_EQ(text, "/build/out\\ dir/app.exe: \\\n"
                    "  /src/app/" + c.escaped + " \\\n"
                    "  /src/app\n");
  }
}

// The files in table order (the main module first), then the application directory and every
// directory below it that holds a file, in name order. Relative paths are made absolute, and
// "app/" names the directory app.
TEST(DepfileTest, TheOutputDependsOnEveryFileThenEveryDirectory) {
  PackedFile runner;
  runner.inMemory = true;
  runner.content = "the runner";
  runner.contentSource = "/usr/lib/braxel-runner.dll";
  ApplicationTree tree = treeOf("app/", {fileAt({"main.dll"}), fileAt({"data", "b.txt"}), runner,
                                         fileAt({"data", "a", "deep.txt"}), fileAt({"z.txt"})});
  std::string text;
  ASSERT_FALSE(dependencyFileText("out/app.exe", tree, &text));
  const std::string here = fs::current_path().string();
  EXPECT_EQ(text, here + "/out/app.exe: \\\n"
                  "  " + here + "/app/main.dll \\\n"
                  "  " + here + "/app/data/b.txt \\\n"
                  "  " + here + "/app/data/a/deep.txt \\\n"
                  "  " + here + "/app/z.txt \\\n"
                  "  " + here + "/app \\\n"
                  "  " + here + "/app/data \\\n"
                  "  " + here + "/app/data/a\n");
}

TEST(DepfileTest, APathWithALineBreakIsRefused) {
  const std::string carry = "' holds a line break, which a dependency file cannot carry; rename it or leave out --depfile";
  const struct {
    const char* title;
    fs::path output;
    std::vector<std::string> components;
    std::string message;
  } cases[] = {
      {"a file's name", "/build/app.exe", {"bad\nname"}, "'/src/app/bad\\x0Aname" + carry},
      {"a carriage return", "/build/app.exe", {"bad\rname"}, "'/src/app/bad\\x0Dname" + carry},
      {"a directory's name", "/build/app.exe", {"sub\ndir", "f"}, "'/src/app/sub\\x0Adir/f" + carry},
      {"the output", "/build/app\n.exe", {"f"}, "'/build/app\\x0A.exe" + carry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string text;
    PackResult result = dependencyFileText(c.output, treeOf("/src/app", {fileAt(c.components)}), &text);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, PackFailure::Refused);
    EXPECT_EQ(result->message, c.message);
  }
}

// braxel-pack write --depfile writes it for a real tree: every file and directory of the
// application, absolute, escaped.
TEST(DepfileTest, WriteNamesEveryFileAndDirectoryOfTheApplication) {
  fs::path work = makeTestDirectory("depfile_write");
  fs::path app = work / "my app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(work, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "data/price $5 #1.txt", "x");
  writeTreeFile(app, "data/deep/a.txt", "y");
  fs::path output = work / "out.bin", depfile = work / "out.bin.d";
  ProcessResult result = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o", output.string(),
                                        "--depfile", depfile.string(), "--quiet"});
  ASSERT_EQ(result.exitCode, 0) << result.standardError;
  std::string root = work.string() + "/my\\ app";
  EXPECT_EQ(readFileBytes(depfile), output.string() + ": \\\n"
            "  " + root + "/main.dll \\\n"
            "  " + root + "/data/deep/a.txt \\\n"
            "  " + root + "/data/price\\ $$5\\ \\#1.txt \\\n"
            "  " + root + " \\\n"
            "  " + root + "/data \\\n"
            "  " + root + "/data/deep\n");
}

}  // namespace
