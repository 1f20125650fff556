// The install tree alone packs an application: both trees are installed into a fresh prefix,
// and examples/cmake, a user's project that finds the package and calls braxel_add_onefile,
// is configured and built against it in a fresh build directory. The executable it makes runs
// under Wine, and the build packs again when a file of the application directory changes,
// and only then.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

CommandResult runCommand(const std::vector<std::string>& arguments, const fs::path& log) {
  std::vector<std::string> copy = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copy) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  CommandResult result;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.output = readFileBytes(log);
  return result;
}

TEST(CMakePackageTest, ExampleBuildsFromAnInstallTreeAndRepacksWhenTheApplicationChanges) {
  fs::path work = makeTestDirectory("cmake_package");
  fs::path prefix = work / "prefix";
  fs::path hostBuild = fs::path(BRAXEL_PACK_EXECUTABLE).parent_path();
  for (const fs::path& tree : {hostBuild, windowsBuildDirectory()}) {
    CommandResult installed = runCommand({"cmake", "--install", tree.string(), "--prefix", prefix.string()}, work / "install.log");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
  }
  for (const char* file : {"bin/braxel-pack", "lib/cmake/BraxelOnefile/BraxelOnefileConfig.cmake",
                           "lib/cmake/BraxelOnefile/mingw-w64-x86_64.cmake",
                           "lib/braxel-onefile/x86_64-w64-mingw32/libbraxel_launcher.a",
                           "lib/braxel-onefile/x86_64-w64-mingw32/launcher-gui.exe",
                           "lib/braxel-onefile/x86_64-w64-mingw32/resources/braxel.manifest"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }

  fs::path build = work / "example";
  CommandResult configured = runCommand(
      {"cmake", "-S", (fs::path(BRAXEL_SOURCE_DIR) / "examples" / "cmake").string(), "-B", build.string(), "-G", "Ninja",
       "-DCMAKE_TOOLCHAIN_FILE=" + (prefix / "lib/cmake/BraxelOnefile/mingw-w64-x86_64.cmake").string(),
       "-DCMAKE_PREFIX_PATH=" + prefix.string()},
      work / "configure.log");
  ASSERT_EQ(configured.exitCode, 0) << configured.output;
  // The package comes from the prefix, not from the source or build tree.
  EXPECT_NE(readFileBytes(build / "CMakeCache.txt").find("BraxelOnefile_DIR:PATH=" + (prefix / "lib/cmake/BraxelOnefile").string()),
            std::string::npos);

  CommandResult built = runCommand({"cmake", "--build", build.string()}, work / "build.log");
  ASSERT_EQ(built.exitCode, 0) << built.output;
  fs::path executable = build / "braxel_demo.exe";
  ASSERT_TRUE(fs::is_regular_file(executable)) << built.output;
  EXPECT_NE(readFileBytes(build / "build.ninja").find((prefix / "bin" / "braxel-pack").string() + " pack"),
            std::string::npos)
      << "not packed by the installed braxel-pack";

  ProcessResult run = runUnderWine(executable, {"from the example", "--exit-code=7"});
  EXPECT_EQ(run.exitCode, 7) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("\"from the example\""), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("data\\config\\settings.ini: present"), std::string::npos) << run.standardOutput;

  // Nothing changed: nothing to do.
  CommandResult again = runCommand({"cmake", "--build", build.string(), "--verbose"}, work / "again.log");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.output.find("braxel-pack"), std::string::npos) << again.output;

  // A changed file and a new file of the application directory: packed again, with them.
  writeFileBytes(build / "app" / "demo_greeting.dll", readFileBytes(build / "app" / "demo_greeting.dll") + "tail");
  CommandResult changed = runCommand({"cmake", "--build", build.string()}, work / "changed.log");
  ASSERT_EQ(changed.exitCode, 0) << changed.output;
  EXPECT_NE(changed.output.find("Packing"), std::string::npos) << changed.output;
  writeTreeFile(build / "app", "data/added/new.txt", "added after the first build\n");
  CommandResult added = runCommand({"cmake", "--build", build.string()}, work / "added.log");
  ASSERT_EQ(added.exitCode, 0) << added.output;
  ProcessResult listed = runBraxelPack({"list", executable.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
  EXPECT_NE(listed.standardOutput.find("data\\added\\new.txt"), std::string::npos) << listed.standardOutput;
  ProcessResult verified = runBraxelPack({"verify", executable.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.standardError;
}

// The dependency file names every file and directory of the application, absolute, escaped
// the way Make and Ninja read it.
TEST(CMakePackageTest, DependencyFileNamesEveryFileAndDirectory) {
  fs::path work = makeTestDirectory("cmake_package_depfile");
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
