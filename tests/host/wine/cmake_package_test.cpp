// The install tree alone packs an application: both trees are installed into a fresh prefix,
// and examples/cmake, a user's project that finds the package and calls braxel_add_onefile,
// is configured and built against it in a fresh build directory. The executable it makes runs
// under Wine, and the build packs again when a file of the application directory changes,
// and only then.
#include <gtest/gtest.h>

#include "tests/support/image_files.h"
#include "tests/support/host_process.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

namespace {

// Runs a host program as long as it takes (a build on a loaded machine), its standard output
// and error in one text.
ProcessResult runCommand(const std::vector<std::string>& command) {
  ProcessOptions options;
  options.timeoutSeconds = 0;
  options.mergeOutput = true;
  return runHostProgram(command, options);
}

TEST(CMakePackageTest, ExampleBuildsFromAnInstallTreeAndRepacksWhenTheApplicationChanges) {
  fs::path work = makeTestDirectory("cmake_package");
  fs::path prefix = work / "prefix";
  fs::path hostBuild = fs::path(BRAXEL_PACK_EXECUTABLE).parent_path();
  for (const fs::path& tree : {hostBuild, windowsBuildDirectory()}) {
    ProcessResult installed = runCommand({"cmake", "--install", tree.string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.standardOutput;
  }
  for (const char* file : {"bin/braxel-pack", "lib/cmake/BraxelOnefile/BraxelOnefileConfig.cmake",
                           "lib/cmake/BraxelOnefile/mingw-w64-x86_64.cmake",
                           "lib/braxel-onefile/x86_64-w64-mingw32/libbraxel_launcher.a",
                           "lib/braxel-onefile/x86_64-w64-mingw32/launcher-gui.exe",
                           "lib/braxel-onefile/x86_64-w64-mingw32/resources/braxel.manifest"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }

  fs::path build = work / "example";
  ProcessResult configured = runCommand(
      {"cmake", "-S", (fs::path(BRAXEL_SOURCE_DIR) / "examples" / "cmake").string(), "-B", build.string(), "-G", "Ninja",
       "-DCMAKE_TOOLCHAIN_FILE=" + (prefix / "lib/cmake/BraxelOnefile/mingw-w64-x86_64.cmake").string(),
       "-DCMAKE_PREFIX_PATH=" + prefix.string()});
  ASSERT_EQ(configured.exitCode, 0) << configured.standardOutput;
  // The package comes from the prefix, not from the source or build tree.
  EXPECT_NE(readFileBytes(build / "CMakeCache.txt").find("BraxelOnefile_DIR:PATH=" + (prefix / "lib/cmake/BraxelOnefile").string()),
            std::string::npos);

  ProcessResult built = runCommand({"cmake", "--build", build.string()});
  ASSERT_EQ(built.exitCode, 0) << built.standardOutput;
  fs::path executable = build / "braxel_demo.exe";
  ASSERT_TRUE(fs::is_regular_file(executable)) << built.standardOutput;
  EXPECT_NE(readFileBytes(build / "build.ninja").find((prefix / "bin" / "braxel-pack").string() + " pack"),
            std::string::npos)
      << "not packed by the installed braxel-pack";

  ProcessResult run = runUnderWine(executable, {"from the example", "--exit-code=7"});
  EXPECT_EQ(run.exitCode, 7) << run.standardOutput << run.standardError;
  EXPECT_NE(run.standardOutput.find("\"from the example\""), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find("data\\config\\settings.ini: present"), std::string::npos) << run.standardOutput;

  // The program packed with RUN runs the same main module through its plain loader.
  fs::path program = build / "braxel_demo_program.exe";
  ASSERT_TRUE(fs::is_regular_file(program)) << built.standardOutput;
  ProcessResult programRun = runUnderWine(program, {"from the program", "--exit-code=9"});
  EXPECT_EQ(programRun.exitCode, 9) << programRun.standardOutput << programRun.standardError;
  EXPECT_NE(programRun.standardOutput.find("\"from the program\""), std::string::npos) << programRun.standardOutput;
  ProcessResult programList = runBraxelPack({"list", program.string()});
  EXPECT_NE(programList.standardOutput.find("runs demo_plain.exe"), std::string::npos) << programList.standardOutput;
  EXPECT_NE(programList.standardOutput.find("app\\demo_app.dll"), std::string::npos) << programList.standardOutput;

  // Nothing changed: nothing to do.
  ProcessResult again = runCommand({"cmake", "--build", build.string(), "--verbose"});
  ASSERT_EQ(again.exitCode, 0) << again.standardOutput;
  EXPECT_EQ(again.standardOutput.find("braxel-pack"), std::string::npos) << again.standardOutput;

  // A changed file and a new file of the application directory: packed again, with them.
  writeFileBytes(build / "program" / "app" / "demo_greeting.dll", readFileBytes(build / "program" / "app" / "demo_greeting.dll") + "tail");
  ProcessResult changed = runCommand({"cmake", "--build", build.string()});
  ASSERT_EQ(changed.exitCode, 0) << changed.standardOutput;
  EXPECT_NE(changed.standardOutput.find("Packing"), std::string::npos) << changed.standardOutput;
  writeTreeFile(build / "program" / "app", "data/added/new.txt", "added after the first build\n");
  ProcessResult added = runCommand({"cmake", "--build", build.string()});
  ASSERT_EQ(added.exitCode, 0) << added.standardOutput;
  ProcessResult listed = runBraxelPack({"list", executable.string()});
  ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
  EXPECT_NE(listed.standardOutput.find("data\\added\\new.txt"), std::string::npos) << listed.standardOutput;
  ProcessResult verified = runBraxelPack({"verify", executable.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.standardError;

  // CACHE and SPLASH: a project of its own packs the example's application in the cache mode,
  // with a splash.
  fs::path cachedSource = work / "cached-source";
  writeTreeFile(cachedSource, "CMakeLists.txt",
                 "cmake_minimum_required(VERSION 3.20)\nproject(cached NONE)\n"
                 "find_package(BraxelOnefile REQUIRED)\n"
                 "braxel_add_onefile(cached APP_DIR \"" + (build / "program" / "app").string() +
                     "\" MAIN_MODULE demo_app.dll CACHE CACHE_NAME \"Cached Demo\" CACHE_CHECK contents\n"
                     "  SPLASH splash.png SPLASH_TIMEOUT 9)\n");
  writeFileBytes(cachedSource / "splash.png", rgbaPng(3, 2, std::vector<uint8_t>(24, 200)));
  fs::path cachedBuild = work / "cached-build";
  ProcessResult cachedConfigured = runCommand({"cmake", "-S", cachedSource.string(), "-B", cachedBuild.string(), "-G",
                                               "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix.string()});
  ASSERT_EQ(cachedConfigured.exitCode, 0) << cachedConfigured.standardOutput;
  ProcessResult cachedBuilt = runCommand({"cmake", "--build", cachedBuild.string()});
  ASSERT_EQ(cachedBuilt.exitCode, 0) << cachedBuilt.standardOutput;
  ProcessResult cachedListed = runBraxelPack({"list", (cachedBuild / "cached.exe").string()});
  EXPECT_NE(cachedListed.standardOutput.find("cache mode: <base>\\Cached Demo\\"), std::string::npos)
      << cachedListed.standardOutput;
  EXPECT_NE(cachedListed.standardOutput.find("checked by contents at each start"), std::string::npos);
  // SPLASH: the image, relative to the project's source directory, with its timeout.
  EXPECT_NE(cachedListed.standardOutput.find("splash: 3 x 2 pixels, "), std::string::npos) << cachedListed.standardOutput;
  EXPECT_NE(cachedListed.standardOutput.find("shown for at most 9 s\n"), std::string::npos);
}

// braxel_add_onefile with RUN, ARGS, ENV and ENV_PREPEND packs a program with its fixed
// arguments and variables: an interpreter and its script, run under Wine.
TEST(CMakePackageTest, ARunTargetPacksAProgramWithItsArgumentsAndVariables) {
  fs::path work = makeTestDirectory("cmake_package_run");
  fs::path prefix = work / "prefix";
  for (const fs::path& tree : {fs::path(BRAXEL_PACK_EXECUTABLE).parent_path(), windowsBuildDirectory()}) {
    ProcessResult installed = runCommand({"cmake", "--install", tree.string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.standardOutput;
  }
  fs::path app = work / "app";
  writeTreeFile(app, "bin/script_host.exe", readFileBytes(windowsBuildDirectory() / "run_programs" / "script_host.exe"));
  writeTreeFile(app, "app/main.script", "args\ndata greeting.txt\nexit 3\n");
  writeTreeFile(app, "app/data/greeting.txt", "hello\n");
  writeTreeFile(work / "project", "CMakeLists.txt",
                "cmake_minimum_required(VERSION 3.20)\n"
                "project(RunTarget NONE)\n"
                "find_package(BraxelOnefile REQUIRED)\n"
                "braxel_add_onefile(scripted APP_DIR \"" + app.string() + "\" RUN bin/script_host.exe\n"
                "  ARGS \"{DIR}\\\\app\\\\main.script\" \"two words\"\n"
                "  ENV \"SCRIPT_HOST_DATA={DIR}\\\\app\\\\data\"\n"
                "  ENV_PREPEND \"PATH={DIR}\\\\bin\\\\;{EXE_DIR}\")\n");
  fs::path build = work / "build";
  ProcessResult configured = runCommand({"cmake", "-S", (work / "project").string(), "-B", build.string(), "-G",
                                         "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix.string()});
  ASSERT_EQ(configured.exitCode, 0) << configured.standardOutput;
  ProcessResult built = runCommand({"cmake", "--build", build.string()});
  ASSERT_EQ(built.exitCode, 0) << built.standardOutput;
  ProcessResult listed = runBraxelPack({"list", (build / "scripted.exe").string()});
  EXPECT_NE(listed.standardOutput.find("runs bin\\script_host.exe\nargument {DIR}\\app\\main.script\n"
                                       "argument two words\nvariable SCRIPT_HOST_DATA={DIR}\\app\\data\n"
                                       "prepended PATH={DIR}\\bin;{EXE_DIR}\n"),
            std::string::npos)
      << listed.standardOutput;
  ProcessResult run = runUnderWine(build / "scripted.exe", {"caller"});
  EXPECT_EQ(run.exitCode, 3) << run.standardError;
  EXPECT_EQ(run.standardOutput, "two words\r\ncaller\r\nhello\r\n");
}

}  // namespace
