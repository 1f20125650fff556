// No output of braxel-pack may be one of its inputs, lie inside the application directory, or
// be the same file as another output, and 'extract' never replaces the executable it reads:
// each such run is refused with exit code 1 before it
// writes anything, and every file it was given is byte for byte what it was, however the
// paths are spelled (other separators, "..", a link to the directory, a hard link).
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Every entry below root with its contents ("<dir>" for a directory, "-> target" for a link).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_symlink()) {
      entries[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[relative] = "<dir>";
    } else {
      entries[relative] = readFileBytes(entry.path());
    }
  }
  return entries;
}

TEST(PackerOutputRulesTest, AnOutputThatIsAnInputOrLiesInsideTheApplicationIsRefusedAndNothingChanges) {
  fs::path work = makeTestDirectory("packer_output_rules_" + std::to_string(getpid()));
  fs::path app = work / "app";
  writeTreeFile(app, "data.txt", "data the user owns\n");
  fs::create_directories(work / "fixtures");
  fs::copy_file(buildFixtureImage(work / "fixtures", FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "bin/tool.exe", readFileBytes(windowsBuildDirectory() / "console_probe.exe"));
  fs::copy_file(windowsBuildDirectory() / "resources" / "braxel.ico", work / "my.ico");
  fs::create_hard_link(work / "my.ico", work / "also-my.ico");
  fs::create_directory_symlink(app, work / "app-link");
  fs::path templates = work / "templates";
  fs::create_directories(templates);
  for (const char* name : {"launcher-gui.exe", "launcher-console.exe"}) {
    fs::copy_file(windowsBuildDirectory() / name, templates / name);
  }
  fs::copy(windowsBuildDirectory() / "resources", templates / "resources");
  // Attached data for 'link', written before the snapshot.
  ProcessResult written = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o",
                                         (work / "data.bin").string(), "-q"});
  ASSERT_EQ(written.exitCode, 0) << written.standardError;
  // An executable whose table holds its own name, for 'extract' into the directory it lies in.
  writeTreeFile(work / "app2", "main.dll", readFileBytes(app / "main.dll"));
  writeTreeFile(work / "app2", "self.exe", "not the executable\n");
  ProcessResult self = runBraxelPack({"pack", (work / "app2").string(), "--main", "main.dll", "-o",
                                      (work / "self.exe").string(), "-q"});
  ASSERT_EQ(self.exitCode, 0) << self.standardError;

  const std::string w = work.string() + "/";
  const std::string inside = "lies inside APP_DIR '" + app.string() + "'";
  const struct {
    std::vector<std::string> arguments;
    std::string messagePart;
  } cases[] = {
      {{"pack", w + "app", "--main", "main.dll", "-o", w + "app/out.exe"}, inside},
      {{"pack", w + "app", "--main", "main.dll", "-o", w + "app/main.dll"}, inside},
      {{"pack", w + "app", "--main", "main.dll", "-o", w + "app/data.txt"}, inside},
      {{"pack", w + "app", "--run", "bin/tool.exe", "-o", w + "app/bin/tool.exe"}, inside},
      {{"pack", w + "app", "--main", "main.dll", "-o", w + "app/../app/./bin/new.exe"}, inside},
      {{"pack", w + "app", "--main", "main.dll", "-o", w + "app-link/out.exe"}, inside},
      {{"pack", w + "app", "--main", "main.dll", "--depfile", w + "app/out.d", "-o", w + "out.exe"},
       "--depfile '" + w + "app/out.d' " + "lies inside APP_DIR"},
      {{"write", w + "app", "--main", "main.dll", "-o", w + "app/out.bin"}, inside},
      {{"pack", w + "app", "--main", "main.dll", "--icon", w + "my.ico", "-o", w + "my.ico"},
       "names the same file as --icon '" + w + "my.ico', an input"},
      {{"pack", w + "app", "--main", "main.dll", "--icon", w + "my.ico", "-o", w + "also-my.ico"},
       "names the same file as --icon"},
      {{"pack", w + "app", "--main", "main.dll", "--depfile", w + "same.out", "-o", w + "same.out"},
       "--depfile '" + w + "same.out' and -o '" + w + "same.out' name the same file"},
      {{"pack", w + "app", "--main", "main.dll", "--depfile", w + "./same.out", "-o", w + "same.out"},
       "name the same file"},
      {{"write", w + "app", "--main", "main.dll", "--depfile", w + "data.bin", "-o", w + "data.bin"},
       "name the same file"},
      {{"link", w + "data.bin", "-o", w + "data.bin"}, "names the same file as ATTACHED_DATA"},
      {{"pack", w + "app", "--main", "main.dll", "--launcher-dir", templates.string(), "-o",
        templates.string() + "/launcher-gui.exe"},
       "names the same file as the launcher template"},
      {{"pack", w + "app", "--run", "bin/tool.exe", "--launcher-dir", templates.string(), "-o",
        templates.string() + "/launcher-console.exe"},
       "names the same file as the launcher template"},
      {{"extract", w + "self.exe", w},
       "extracting it into '" + w + "' would replace it with its own file 'self.exe'"},
      {{"extract", w + "self.exe", w + "./app2/.."}, "would replace it with its own file"},
  };
  std::map<std::string, std::string> before = snapshot(work);
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> arguments = c.arguments;
    if (arguments[0] != "extract") arguments.push_back("-q");
    ProcessResult result = runBraxelPack(arguments);
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find(c.messagePart), std::string::npos) << result.standardError;
    EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1);
    EXPECT_TRUE(snapshot(work) == before) << "a refused run changed or added a file";
  }
}

}  // namespace
