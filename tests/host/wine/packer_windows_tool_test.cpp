// braxel-pack.exe, the Windows build of the packing tool, run under Wine: it writes the same
// executable as the Linux tool for the same tree and options; list, verify and extract answer
// as the Linux tool does on good and faulty inputs (the same exit codes and messages, with the
// test directory spelled the Windows way); links inside the application directory are refused
// and leave an existing output as it was; an interrupted pack leaves no output and no
// temporary file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/support/image_files.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

namespace {

const fs::path kWindowsTool = windowsBuildDirectory() / "braxel-pack.exe";

// The Windows tool's output with the test directory spelled the way the Linux tool was given
// it, so that the two compare byte for byte.
std::string hostSpelled(std::string text, const fs::path& directory) {
  const std::string windows = windowsPathOf(directory), host = fs::absolute(directory).lexically_normal().string();
  for (size_t at = text.find(windows); at != std::string::npos; at = text.find(windows, at + host.size())) {
    text.replace(at, windows.size(), host);
  }
  return text;
}

// Runs both tools with the same arguments, where "@/" starts a path below directory.
struct BothRuns {
  ProcessResult linux, windows;
};
BothRuns runBoth(const fs::path& directory, const std::vector<std::string>& arguments, int timeoutSeconds = 300) {
  std::vector<std::string> linuxArguments, windowsArguments;
  for (const std::string& argument : arguments) {
    bool below = argument.rfind("@/", 0) == 0;
    linuxArguments.push_back(below ? (directory / argument.substr(2)).string() : argument);
    windowsArguments.push_back(below ? windowsPathOf(directory) + "/" + argument.substr(2) : argument);
  }
  WineRunOptions options;
  options.timeoutSeconds = timeoutSeconds;
  BothRuns runs{runBraxelPack(linuxArguments), runUnderWine(kWindowsTool, windowsArguments, options)};
  runs.windows.standardOutput = hostSpelled(runs.windows.standardOutput, directory);
  runs.windows.standardError = hostSpelled(runs.windows.standardError, directory);
  return runs;
}

// Runs braxel-pack.exe under Wine as expectRefusedWithoutOutput runs a packing tool: the
// output path, last, spelled the Windows way.
ProcessResult runWindowsTool(std::vector<std::string> arguments) {
  arguments.back() = windowsPathOf(arguments.back());
  return runUnderWine(kWindowsTool, arguments);
}

// A tree with names outside ASCII and a file below a path longer than MAX_PATH.
void writeUnicodeTree(const fs::path& app, const fs::path& mainDll) {
  fs::create_directories(app);
  fs::copy_file(mainDll, app / "main.dll");
  writeTreeFile(app, "naïve/ünïcode ☃.txt", "snow\n");
  writeTreeFile(app, "日本語/データ.bin", std::string(5000, 'x'));
  writeTreeFile(app, "Ελληνικά/ρ.dat", "rho");
  createDeepFile(app, 600, "deep\n");
}

// Over 128 MiB, more than the largest window, in a pattern that compresses but not to nothing.
void writeLargeTree(const fs::path& app, const fs::path& mainDll) {
  fs::create_directories(app);
  fs::copy_file(mainDll, app / "main.dll");
  std::string bytes((129u << 20) + 12345, '\0');
  uint32_t state = 7;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i % 4096 == 0) state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>((state >> 24) + (i & 0x0F));
  }
  writeTreeFile(app, "data/large.bin", bytes);
}

TEST(PackerWindowsToolTest, WritesTheSameExecutableAsTheLinuxTool) {
  fs::path directory = makeTestDirectory("packer_windows_same_bytes");
  fs::path mainDll = buildFixtureImage(directory, FixtureImage::MainDll);
  fs::path demo = windowsBuildDirectory() / "examples" / "demo" / "app";
  fs::copy(demo, directory / "demo", fs::copy_options::recursive);
  writeUnicodeTree(directory / "unicode", mainDll);
  writeLargeTree(directory / "large", mainDll);
  fs::copy_file(fs::path(BRAXEL_SOURCE_DIR) / "resources" / "braxel.ico", directory / "custom.ico");
  // A splash image with alpha, a gradient with a pattern in it: the image is read, premultiplied
  // and compressed by each tool.
  PngSpec splash;
  splash.width = 300;
  splash.height = 200;
  for (uint32_t y = 0; y < splash.height; y++) {
    std::string row;
    for (uint32_t x = 0; x < splash.width; x++) {
      row += {static_cast<char>(x), static_cast<char>(y), static_cast<char>((x * y) % 251), static_cast<char>(x < 20 ? x * 12 : 255)};
    }
    splash.rows.push_back(row);
  }
  writeFileBytes(directory / "splash.png", pngFile(splash));

  struct Case {
    const char* what;
    std::vector<std::string> arguments;  // after "pack"; the output is added
  };
  const Case cases[] = {
      {"the demo application", {"@/demo", "--main", "demo_app.dll"}},
      {"names outside ASCII, a deep path, icon and version information",
       {"@/unicode", "--main", "main.dll", "--icon", "@/custom.ico", "--product-name", "Ünïcode ☃",
        "--product-version", "1.2.3.4", "--company", "Braxel Test Ltd", "--description", "Packed on two hosts",
        "--copyright", "(c) 2026"}},
      {"a file over 128 MiB", {"@/large", "--main", "main.dll", "--level", "3"}},
      {"a splash image", {"@/demo", "--main", "demo_app.dll", "--splash", "@/splash.png", "--splash-timeout", "12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"pack"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back("-q");
    arguments.push_back("-o");
    // One output path for both tools, written by each in turn (the name goes into the version
    // information): runBoth runs the Linux tool first, so the file it leaves is the Windows
    // tool's; the Linux tool then writes it again on its own.
    arguments.push_back("@/out/app.exe");
    fs::remove_all(directory / "out");
    fs::create_directories(directory / "out");
    ProcessResult windows = runBoth(directory, arguments).windows;
    ASSERT_EQ(windows.exitCode, 0) << windows.standardError;
    const std::string windowsBytes = readFileBytes(directory / "out" / "app.exe");
    std::vector<std::string> linuxArguments;
    for (const std::string& argument : arguments) {
      linuxArguments.push_back(argument.rfind("@/", 0) == 0 ? (directory / argument.substr(2)).string() : argument);
    }
    ProcessResult linux = runBraxelPack(linuxArguments);
    ASSERT_EQ(linux.exitCode, 0) << linux.standardError;
    EXPECT_TRUE(readFileBytes(directory / "out" / "app.exe") == windowsBytes)
        << "the two tools wrote different executables";
  }
  removeDeepTree(directory / "unicode");
}

TEST(PackerWindowsToolTest, InspectingCommandsAnswerAsTheLinuxToolDoes) {
  fs::path directory = makeTestDirectory("packer_windows_inspect");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "data/ünïcode.txt", "text\n");
  ASSERT_EQ(runBraxelPack({"pack", app.string(), "--main", "main.dll", "-q", "-o", (directory / "good.exe").string()})
                .exitCode,
            0);
  std::string good = readFileBytes(directory / "good.exe");
  writeFileBytes(directory / "truncated.exe", good.substr(0, good.size() - 3000));
  writeFileBytes(directory / "empty.exe", "");
  writeFileBytes(directory / "text.exe", "not a launcher at all\n");
  fs::create_directories(directory / "a directory");
  writeFileBytes(directory / "file-in-the-way", "x");

  const std::vector<std::vector<std::string>> cases = {
      {"list", "@/good.exe"},
      {"verify", "@/good.exe"},
      {"extract", "@/good.exe", "@/out-good"},
      {"list", "@/truncated.exe"},
      {"verify", "@/truncated.exe"},
      {"extract", "@/truncated.exe", "@/out-truncated"},
      {"list", "@/empty.exe"},
      {"verify", "@/text.exe"},
      {"list", "@/missing.exe"},
      {"verify", "@/a directory"},
      {"extract", "@/good.exe", "@/file-in-the-way"},
      {"list"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : ""));
    BothRuns runs = runBoth(directory, arguments);
    EXPECT_EQ(runs.windows.exitCode, runs.linux.exitCode);
    EXPECT_EQ(runs.windows.standardOutput, runs.linux.standardOutput);
    EXPECT_EQ(runs.windows.standardError, runs.linux.standardError);
    if (arguments[0] == "extract") fs::remove_all(directory / arguments[2].substr(2));
  }
}

// A symbolic link and a junction to a directory, made with the Windows API (make_link.exe).
// Wine 8 makes neither (CreateSymbolicLinkW reports success and makes nothing;
// FSCTL_SET_REPARSE_POINT fails), but it shows a host symbolic link to a directory as a reparse
// point: one stands in for what Wine cannot make. A host link to a file Wine shows as the file
// itself; the tool tells it by the name Wine keeps for its open handle, and refuses it as the
// Linux tool does, so the two never pack different trees.
TEST(PackerWindowsToolTest, LinksAreRefusedAndTheOutputStaysAsItWas) {
  fs::path directory = makeTestDirectory("packer_windows_links");
  fs::path mainDll = buildFixtureImage(directory, FixtureImage::MainDll);
  struct Case {
    const char* kind;  // make_link's first argument
    fs::path target;
  };
  const Case cases[] = {{"symlink", "sub"}, {"junction", directory / "elsewhere"}, {"file", "sub/file.txt"}};
  fs::create_directories(directory / "elsewhere");
  writeFileBytes(directory / "elsewhere" / "secret.txt", "outside the application\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::path app = directory / c.kind;
    fs::create_directories(app / "sub");
    writeFileBytes(app / "sub" / "file.txt", "inside\n");
    fs::copy_file(mainDll, app / "main.dll");
    WineRunOptions inApp;
    inApp.workingDirectory = app;
    if (std::string(c.kind) == "file") {
      fs::create_symlink(c.target, app / "link");
    } else {
      ProcessResult made = runUnderWine(windowsBuildDirectory() / "make_link.exe",
                                        {c.kind, "link", windowsPathOf(app / c.target)}, inApp);
      if (made.exitCode != 0) fs::create_directory_symlink(c.target, app / "link");
    }
    expectRefusedWithoutOutput(directory, {"pack", windowsPathOf(app), "--main", "main.dll"},
                               {"braxel-pack: '" + windowsPathOf(app) +
                                "\\link' is a symbolic link; braxel-pack follows links only when told: "
                                "pack with --links follow, leave it out with --exclude, or replace it with a copy "
                                "of its target\n"},
                               runWindowsTool);
  }
}

// Ctrl+C (Wine turns SIGINT into the console's Ctrl+C event) while the data is compressed:
// the temporary files go, the existing output stays as it was.
TEST(PackerWindowsToolTest, InterruptedPackLeavesNoTemporaryFile) {
  fs::path directory = makeTestDirectory("packer_windows_interrupted");
  fs::path app = directory / "app";
  writeSlowToCompressApp(app, directory);
  writeFileBytes(directory / "out.exe", kPreviousContents);

  pid_t pid = startUnderWine(kWindowsTool, {"pack", windowsPathOf(app), "--main", "main.dll", "--level", "22", "-q",
                                            "-o", windowsPathOf(directory / "out.exe")});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && !hasEntryStartingWith(directory, ".out.exe"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(hasEntryStartingWith(directory, ".out.exe"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // into the compression
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // STATUS_CONTROL_C_EXIT, of which Wine hands on the low 8 bits.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << status;
  EXPECT_FALSE(hasEntryStartingWith(directory, ".out.exe"));
  EXPECT_EQ(readFileBytes(directory / "out.exe"), kPreviousContents);
}

}  // namespace
