// braxel-pack refuses every input that would extract wrongly or dangerously on Windows, with
// one message that names the offending path, exit code 1, and no output written: neither a
// new file nor a change to an existing one, nor a temporary file left beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "attached/attached_format.h"
#include "packer/pack/app_tree.h"
#include "packer/pack/attached_writer.h"
#include "tests/support/host_process.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// One row of the refusal table. The test copies a valid main.dll into a fresh app directory, lets
// the row change that tree, runs 'write' and hands every path part together with the reason to one
// check of the message. A row therefore should break a single rule, or the message may name a
// different problem first.
struct RefusalCase {
  const char* what;
  // A null function leaves the tree with main.dll alone, for rows whose fault lies in --main or
  // the options. It runs after main.dll is in place, so it may rename or overwrite that file. The
  // second argument is the directory in which further PE images are built.
  std::function<void(const fs::path& app, const fs::path& fixtures)> make;  // adds to a tree with main.dll
  std::string mainName;                 // --main
  // Quote marks inside a part pin down where the path begins or ends in the message:
  // "'../main.dll'" matches only the whole quoted path, while "host'" fixes its end and leaves the
  // leading directories open. Rows about two clashing names list both.
  std::vector<std::string> pathParts;   // the offending path, relative to the app directory
  std::string reason;                   // a phrase of the message
  std::vector<std::string> options = {};  // more options for 'write'
};

// The relative name is used as the host sees it: on Linux a backslash, a colon or a control
// character is an ordinary byte of a file name, so names that are impossible on Windows can be
// created here. The content is one byte because these rows are about names.
void addFile(const fs::path& app, const std::string& relative) { writeTreeFile(app, relative, "x"); }

// The overwrite option is needed because the loop has already copied a valid main.dll to this
// place; without it copy_file fails on an existing target and throws.
void replaceMain(const fs::path& app, const fs::path& image) {
  fs::copy_file(image, app / "main.dll", fs::copy_options::overwrite_existing);
}

// Each row gets its own tree and its own run of the packer, so the rows don't depend on their
// order. A new rule needs just a new row, as long as its tree would be accepted without the fault
// it plants.
TEST(PackerRefusalTest, InputThatWouldExtractWronglyIsRefusedWithoutOutput) {
  fs::path base = makeTestDirectory("packer_refusals");
  // Built images stay outside the "case" directory, which is deleted before each row. Rows that
  // call buildFixtureImage while the loop runs use this same directory.
  fs::path fixtures = base / "shared";
  const fs::path mainDll = buildFixtureImage(fixtures, FixtureImage::MainDll);
  // Expected paths are written as the message shows them, not as the bytes on disk. The tab row
  // creates a name with a real tab byte but expects the four visible characters \x09, and the row
  // with the lone byte E9 expects the text \xE9. Valid UTF-8 such as the superscript one is
  // expected unchanged.
  const RefusalCase cases[] = {
      // Names that leave the extraction directory or are read as something else.
      {"main with ..", nullptr, "../main.dll", {"'../main.dll'"}, "'..' component"},
      {"main with .. and backslashes", nullptr, "sub\\..\\..\\main.dll", {"sub\\..\\..\\main.dll"}, "'..' component"},
      {"name holding ..\\", [](auto& app, auto&) { addFile(app, "..\\evil.dll"); }, "main.dll",
       {"..\\evil.dll"}, "path separator"},
      {"name with a leading separator", [](auto& app, auto&) { addFile(app, "\\evil.dll"); }, "main.dll",
       {"\\evil.dll"}, "path separator"},
      {"main with a leading separator", nullptr, "/main.dll", {"'/main.dll'"}, "is an absolute path"},
      {"name with a drive", [](auto& app, auto&) { addFile(app, "C:evil.dll"); }, "main.dll",
       {"C:evil.dll"}, "':'"},
      {"main with a drive", nullptr, "C:\\main.dll", {"C:\\main.dll"}, "is an absolute path"},
      {"data stream", [](auto& app, auto&) { addFile(app, "lib/data.txt:hidden"); }, "main.dll",
       {"lib/data.txt:hidden"}, "':'"},
      // Characters Windows file names cannot hold.
      {"question mark", [](auto& app, auto&) { addFile(app, "what?.txt"); }, "main.dll", {"what?.txt"}, "'?'"},
      {"asterisk", [](auto& app, auto&) { addFile(app, "a*b.txt"); }, "main.dll", {"a*b.txt"}, "'*'"},
      {"pipe in a directory", [](auto& app, auto&) { addFile(app, "x|y/file.txt"); }, "main.dll", {"x|y"}, "'|'"},
      {"angle bracket", [](auto& app, auto&) { addFile(app, "a<b"); }, "main.dll", {"a<b"}, "'<'"},
      {"double quote", [](auto& app, auto&) { addFile(app, "say\"hi\""); }, "main.dll", {"say\"hi\""}, "'\"'"},
      {"control character", [](auto& app, auto&) { addFile(app, "tab\tname.txt"); }, "main.dll",
       {"tab\\x09name.txt"}, "control character"},
      {"invalid UTF-8", [](auto& app, auto&) { addFile(app, "caf\xE9.txt"); }, "main.dll", {"caf\\xE9.txt"},
       "not valid UTF-8"},
      // Reserved device names, in any case, with any extension, as directories too.
      {"CON", [](auto& app, auto&) { addFile(app, "CON"); }, "main.dll", {"CON"}, "reserved device name"},
      {"nul.txt", [](auto& app, auto&) { addFile(app, "lib/nul.txt"); }, "main.dll", {"lib/nul.txt"},
       "reserved device name"},
      {"com1.tar.gz", [](auto& app, auto&) { addFile(app, "com1.tar.gz"); }, "main.dll", {"com1.tar.gz"},
       "reserved device name"},
      {"LPT9", [](auto& app, auto&) { addFile(app, "LPT9"); }, "main.dll", {"LPT9"}, "reserved device name"},
      {"COM superscript one", [](auto& app, auto&) { addFile(app, "COM\xC2\xB9.log"); }, "main.dll",
       {"COM\xC2\xB9.log"}, "reserved device name"},
      {"aux with a space", [](auto& app, auto&) { addFile(app, "aux .txt"); }, "main.dll", {"aux .txt"},
       "reserved device name"},
      {"conout$", [](auto& app, auto&) { addFile(app, "conout$"); }, "main.dll", {"conout$"},
       "reserved device name"},
      {"reserved directory", [](auto& app, auto&) { addFile(app, "Aux/readme.txt"); }, "main.dll", {"Aux"},
       "reserved device name"},
      // Trailing dots and spaces, which Windows strips.
      {"trailing dot", [](auto& app, auto&) { addFile(app, "readme."); }, "main.dll", {"readme."}, "dot or a space"},
      {"trailing space", [](auto& app, auto&) { addFile(app, "readme "); }, "main.dll", {"readme "}, "dot or a space"},
      {"directory with a trailing dot", [](auto& app, auto&) { addFile(app, "dir./file.txt"); }, "main.dll",
       {"dir."}, "dot or a space"},
      // Names equal but for case would overwrite each other.
      {"two files", [](auto& app, auto&) { addFile(app, "Data.txt"), addFile(app, "data.txt"); }, "main.dll",
       {"Data.txt", "data.txt"}, "differ only in letter case"},
      {"file and directory", [](auto& app, auto&) { addFile(app, "lib"), addFile(app, "LIB/x.txt"); },
       "main.dll", {"app/LIB'", "app/lib'"}, "differ only in letter case"},
      {"non-ASCII case", [](auto& app, auto&) { addFile(app, "\xC3\xA9t\xC3\xA9.txt"), addFile(app, "\xC3\x89T\xC3\x89.txt"); },
       "main.dll", {"\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.txt"}, "differ only in letter case"},
      {"main against the case of another", [](auto& app, auto&) { addFile(app, "MAIN.DLL"); }, "main.dll",
       {"MAIN.DLL", "main.dll"}, "differ only in letter case"},
      {"short-name alias of a sibling",
       [](auto& app, auto&) { addFile(app, "lib/Program Files Data.txt"), addFile(app, "lib/progra~1.txt"); },
       "main.dll", {"lib/progra~1.txt", "lib/Program Files Data.txt"}, "short (8.3) name"},
      // Links and special files.
      {"link to a file", [](auto& app, auto&) { fs::create_symlink("main.dll", app / "alias.dll"); }, "main.dll",
       {"alias.dll"}, "symbolic link"},
      {"link to a directory",
       [](auto& app, auto&) { addFile(app, "real/x.txt"), fs::create_directory_symlink("real", app / "linked"); },
       "main.dll", {"linked"}, "symbolic link"},
      {"link out of the tree", [](auto& app, auto&) { fs::create_symlink("/etc/hostname", app / "host"); },
       "main.dll", {"host"}, "symbolic link"},
      {"main through a link",
       [](auto& app, auto&) { fs::rename(app / "main.dll", app / "real.dll"), fs::create_symlink("real.dll", app / "main.dll"); },
       "main.dll", {"main.dll"}, "symbolic link"},
      {"FIFO", [](auto& app, auto&) { mkfifo((app / "pipe").c_str(), 0644); }, "main.dll", {"pipe"},
       "neither a regular file nor a directory"},
      {"a link says what to do", [](auto& app, auto&) { fs::create_symlink("main.dll", app / "alias.dll"); },
       "main.dll", {"alias.dll"}, "pack with --links follow, leave it out with --exclude"},
      // Links that --links follow does not follow: out of the tree, nowhere, into a loop.
      {"followed link out of the tree", [](auto& app, auto&) { fs::create_symlink("/etc/hostname", app / "host"); },
       "main.dll", {"host'", "'/etc/hostname'"}, "outside the application directory", {"--links", "follow"}},
      {"followed link out through ..",
       [](auto& app, auto&) { addFile(app, "../outside.txt"), fs::create_symlink("../outside.txt", app / "up"); },
       "main.dll", {"up'"}, "outside the application directory", {"--links", "follow"}},
      {"followed link to nothing", [](auto& app, auto&) { fs::create_symlink("missing.txt", app / "dangling"); },
       "main.dll", {"dangling'"}, "leads nowhere", {"--links", "follow"}},
      {"followed link to its own directory",
       [](auto& app, auto&) { addFile(app, "sub/x.txt"), fs::create_directory_symlink(".", app / "sub" / "self"); },
       "main.dll", {"sub/self'"}, "a loop", {"--links", "follow"}},
      {"followed link to the application directory",
       [](auto& app, auto&) { addFile(app, "a/b/x.txt"), fs::create_directory_symlink("../..", app / "a" / "b" / "top"); },
       "main.dll", {"a/b/top'"}, "a loop", {"--links", "follow"}},
      {"followed links that lead to each other",
       [](auto& app, auto&) {
         // The two links close a circle: a/to_b leads to b, whose to_a leads back to a, so
         // following them gives a/to_b/to_a/to_b without end. The row expects just "/to_", because
         // which link is reported depends on the directory that is walked first.
         addFile(app, "a/x.txt"), addFile(app, "b/y.txt");
         fs::create_directory_symlink("../b", app / "a" / "to_b"), fs::create_directory_symlink("../a", app / "b" / "to_a");
       },
       "main.dll", {"/to_"}, "a loop", {"--links", "follow"}},
      {"an excluded main module", [](auto& app, auto&) { addFile(app, "data.txt"); }, "main.dll", {"main.dll"}, "is not a file in the application directory",
       {"--exclude", "*.dll"}},
      {"exclude leaves the others to the rules", [](auto& app, auto&) { addFile(app, "CON.txt"), addFile(app, "a?.txt"); },
       "main.dll", {"CON.txt"}, "reserved device name", {"--exclude", "a[?].txt", "--exclude", "a\\?.txt"}},
      // The main module.
      {"main missing", nullptr, "app.dll", {"app.dll"}, "is not a file in the application directory"},
      {"main in other letter case", nullptr, "Main.DLL", {"Main.DLL' is not a file", "main.dll' is, in other letter case"},
       "name it with --main as it is written there"},
      {"main as an absolute path", nullptr, "/abs/main.dll", {"--main '/abs/main.dll'"},
       "is an absolute path; name the file by its path relative to the application directory"},
      {"main with a '.' component at the end", nullptr, "main.dll/.", {"main.dll/."}, "'.' component"},
      {"main is a directory", [](auto& app, auto&) { addFile(app, "core.dll/x.txt"); }, "core.dll",
       {"core.dll"}, "is not a file in the application directory"},
      {"main not a PE image", [](auto& app, auto&) { writeTreeFile(app, "main.dll", "not a DLL"); }, "main.dll",
       {"main.dll"}, "no 'MZ' header"},
      {"main cut off",
       [](auto& app, auto& fixtures) {
         // The first 300 bytes keep the 'MZ' header, so this row gets past the check that the "not
         // a DLL" row fails and must be caught by the later bounds checks instead.
         writeTreeFile(app, "main.dll", readFileBytes(buildFixtureImage(fixtures, FixtureImage::MainDll)).substr(0, 300));
       },
       "main.dll", {"main.dll"}, "cut off or damaged"},
      {"main 32-bit", [](auto& app, auto& fixtures) { replaceMain(app, buildFixtureImage(fixtures, FixtureImage::X86Dll)); },
       "main.dll", {"main.dll"}, "32-bit x86 image"},
      {"main ARM64", [](auto& app, auto& fixtures) { replaceMain(app, buildFixtureImage(fixtures, FixtureImage::Arm64Dll)); },
       "main.dll", {"main.dll"}, "ARM64 image"},
      {"main an executable",
       [](auto& app, auto& fixtures) { replaceMain(app, buildFixtureImage(fixtures, FixtureImage::Executable)); },
       "main.dll", {"main.dll"}, "is an executable, not a DLL"},
      {"main without ordinal 1",
       [](auto& app, auto& fixtures) { replaceMain(app, buildFixtureImage(fixtures, FixtureImage::OrdinalTwoOnly)); },
       "main.dll", {"main.dll"}, "no export at ordinal 1"},
      {"main without exports",
       [](auto& app, auto& fixtures) { replaceMain(app, buildFixtureImage(fixtures, FixtureImage::NoExports)); },
       "main.dll", {"main.dll"}, "it exports nothing"},
      // A name one unit over the launcher's limit (20 components of 199 units and their
      // separators, then 96 more).
      {"name of 4,096 units", [](auto& app, auto&) { createDeepFile(app, 4096, "x"); }, "main.dll",
       {std::string(199, 'd') + "/" + std::string(199, 'd')}, "4096 UTF-16 units"},
  };
  // For every row: empty the case directory, build a valid application, plant the fault, then
  // expect the refusal. The directory given to the check is the parent of app.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path directory = base / "case";
    // The whole case directory goes, not just app, because one row writes ../outside.txt next to
    // app. The last row also builds a relative path of 4096 bytes, which together with its
    // terminating null is longer than the 4096 bytes Linux accepts for one path.
    removeDeepTree(directory);
    fs::path app = directory / "app";
    fs::create_directories(app);
    fs::copy_file(mainDll, app / "main.dll");
    if (c.make) c.make(app, fixtures);
    std::vector<std::string> parts;
    for (const std::string& part : c.pathParts) parts.push_back(part);
    parts.push_back(c.reason);
    std::vector<std::string> arguments = {"write", app.string(), "--main", c.mainName};
    // The row's options follow the complete basic command, so a row without options tests the
    // defaults, under which a symbolic link is refused, and the "followed" rows differ from it
    // just by --links follow.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    expectRefusedWithoutOutput(directory, arguments, parts);
  }
  // The loop cleans up before a row, not after it, so the deep tree of the last row would
  // otherwise stay behind in the test directory.
  removeDeepTree(base / "case");
}

TEST(PackerRefusalTest, EmptyApplicationIsRefused) {
  fs::path directory = makeTestDirectory("packer_refusal_empty");
  fs::path app = directory / "app";
  // Three nested directories and no file: the count that matters is that of files, so directories
  // alone still make the application empty. A path that does not exist gets a different message,
  // checked below.
  fs::create_directories(app / "only" / "empty" / "directories");
  expectRefusedWithoutOutput(directory, {"write", app.string(), "--main", "main.dll"},
                             {"'" + app.string() + "'", "holds no files"});
  expectRefusedWithoutOutput(directory, {"write", (directory / "missing").string(), "--main", "main.dll"},
                             {"'" + (directory / "missing").string() + "'", "is not a directory"});
}

// The steps move from one stage of a command to the next: first the application tree, then the
// launcher parts, then option values. Each expected message shows which stage stopped the run.
TEST(PackerRefusalTest, PackAndLinkRefuseBeforeWriting) {
  fs::path directory = makeTestDirectory("packer_refusal_commands");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  addFile(app, "CON.txt");
  expectRefusedWithoutOutput(directory, {"pack", app.string(), "--main", "main.dll"}, {"CON.txt", "reserved"});
  // The bad name has to go before the next runs. With it still there they would be refused for
  // CON.txt again and would not reach the search for the launcher.
  fs::remove(app / "CON.txt");
  // The default linker looks for a finished launcher-gui.exe in the launcher directory, while the
  // toolchain linker below looks for the library libbraxel_launcher.a. The same missing directory
  // therefore gives two different messages.
  expectRefusedWithoutOutput(directory, {"pack", app.string(), "--main", "main.dll", "--launcher-dir",
                                         (directory / "nowhere").string()},
                             {"nowhere", "launcher-gui.exe"});
  expectRefusedWithoutOutput(directory, {"pack", app.string(), "--main", "main.dll", "--linker", "toolchain",
                                         "--launcher-dir", (directory / "nowhere").string()},
                             {"nowhere", "libbraxel_launcher.a"});
  expectRefusedWithoutOutput(directory, {"pack", app.string(), "--main", "main.dll", "--linker", "ld"},
                             {"--linker takes 'template' or 'toolchain', not 'ld'"});
  expectRefusedWithoutOutput(directory, {"link", (directory / "missing.bin").string()},
                             {"missing.bin", "is not a file"});
  // 28 is the first value past the limit, since the message names 2^27 as the largest window.
  expectRefusedWithoutOutput(directory, {"write", app.string(), "--main", "main.dll", "--window-log", "28"},
                             {"--window-log", "28", "2^27"});
  expectRefusedWithoutOutput(directory, {"write", app.string(), "--main", "main.dll", "--level", "fast"},
                             {"--level", "fast"});
}

// Usage errors say what is wrong and what to do, each on one line with exit code 1: a value
// left out at the end, an option given twice, options that exclude each other.
TEST(PackerRefusalTest, UsageErrorsSayWhatToDo) {
  fs::path directory = makeTestDirectory("packer_refusal_usage");
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  // The output is spelled out in the rows, not added by the loop, because some rows need -o to be
  // missing its value, given twice, or placed before the option that lacks a value.
  const std::string out = (directory / "out.exe").string();
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string message;  // after "braxel-pack: COMMAND: "
  } cases[] = {
      {"--icon without its value", {"pack", app.string(), "--main", "main.dll", "-o", out, "--icon"},
       "'--icon' needs a value after it, as in '--icon VALUE'"},
      {"-o without its value", {"write", app.string(), "--main", "main.dll", "-o"},
       "'-o' needs a value after it, as in '-o VALUE'"},
      {"--exclude without its value", {"write", app.string(), "--main", "main.dll", "-o", out, "--exclude"},
       "'--exclude' needs a value after it, as in '--exclude VALUE'"},
      {"an option another command takes", {"write", app.string(), "--main", "main.dll", "-o", out, "--icon"},
       "unexpected argument '--icon'"},
      {"-o twice", {"pack", app.string(), "--main", "main.dll", "-o", out, "-o", out + "2"},
       "'-o' is given twice; give it once"},
      {"--main twice", {"pack", app.string(), "--main", "main.dll", "--main", "main.dll", "-o", out},
       "'--main' is given twice; give it once"},
      {"-q and --quiet", {"pack", app.string(), "--main", "main.dll", "-o", out, "-q", "--quiet"},
       "'--quiet' is given twice; give it once"},
      {"--product-version twice", {"link", "x.bin", "-o", out, "--product-version", "1", "--product-version", "2"},
       "'--product-version' is given twice; give it once"},
      {"--quiet and --verbose", {"pack", app.string(), "--main", "main.dll", "-o", out, "--quiet", "--verbose"},
       "--quiet and --verbose exclude each other; give one of them"},
      {"--links of another kind", {"write", app.string(), "--main", "main.dll", "-o", out, "--links", "copy"},
       "--links takes 'follow' or 'refuse', not 'copy'"},
  };
  // The whole error text is compared, not a phrase. For the row with -o twice it is "braxel-pack:
  // pack: '-o' is given twice; give it once; run 'braxel-pack pack --help' for the options". The
  // link row names x.bin, which does not exist, so it also shows that usage is checked before
  // input files are looked at.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult result = runBraxelPack(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "braxel-pack: " + c.arguments[0] + ": " + c.message + "; run 'braxel-pack " +
                                        c.arguments[0] + " --help' for the options\n");
    EXPECT_FALSE(fs::exists(out));
  }
}

// The size limits of the attached data are checked by the writer itself: the table limit with
// a table that would exceed it (refused before any file is opened), then both limits lowered
// to a small tree's exact sizes and one byte below.
TEST(PackerRefusalTest, AttachedDataBeyondTheLimitsIsRefusedWithoutOutput) {
  fs::path directory = makeTestDirectory("packer_refusal_limits");
  fs::path output = directory / "app.bin";
  CompressionSettings settings;
  // The same settings serve the reference and all later writes, which lets the accepted case be
  // compared with the reference byte for byte. A low level is enough, as the limits and not the
  // compression are tested.
  settings.level = 1;

  // The root directory is not created, so any attempt to open a listed file would fail. Getting
  // the size message instead shows that the refusal comes from the names alone.
  ApplicationTree huge;
  huge.root = directory / "not-read";
  // 32,721 records of 12 + 2 * 4,096 bytes: 268,443,084 bytes, just over 256 MiB.
  const size_t records = 32721;
  huge.files.resize(records);
  for (size_t i = 0; i < records; i++) {
    // A name takes its units plus a terminating null unit in the table: the 8204 bytes of a record
    // are 12 + 2 * (4095 + 1). With 32,720 records the table would be 268,434,880 bytes and still
    // fit in 256 MiB (268,435,456), so this count is the smallest that goes over.
    huge.files[i].name = std::u16string(kMaxNameUnits, u'a');
    huge.files[i].hostComponents = {"file" + std::to_string(i)};
  }
  PackResult failure = writeAttachedDataFile(huge, settings, output);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, PackFailure::Refused);
  EXPECT_NE(failure->message.find("268443084 bytes"), std::string::npos) << failure->message;
  EXPECT_FALSE(fs::exists(output));
  // The names alone hold about 268 MB; they are released before the rest of the test runs.
  huge = {};
  EXPECT_FALSE(fs::exists(output));

  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  ApplicationTree tree;
  ASSERT_FALSE(scanApplication(app, "main.dll", &tree).has_value());
  fs::path reference = directory / "reference.bin";
  ASSERT_FALSE(writeAttachedDataFile(tree, settings, reference).has_value());
  // That is 30 bytes: 12 for the record, then 8 units of "main.dll" and its terminating null at 2
  // bytes each. If the fixture's name or the record layout changes, this must change with it.
  const uint64_t tableSize = 12 + 2 * (8 + 1);  // one record named main.dll
  const uint64_t size = fs::file_size(reference);
  struct LimitCase {
    const char* what;
    AttachedDataLimits limits;
    const char* refusal;  // nullptr: written
  };
  // The first two rows lower one limit by a single byte and leave the other exact, so just one
  // limit can be the cause. The last row shows that both limits are inclusive.
  const LimitCase cases[] = {
      {"table one byte over", {tableSize - 1, size}, "the launcher reads at most"},
      {"total one byte over", {tableSize, size - 1}, "an executable can carry at most"},
      {"stream far over, refused while compressing", {tableSize, 16 + tableSize + 100},
       "an executable can carry at most"},
      {"both exactly at the limit", {tableSize, size}, nullptr},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, an output from an earlier round could hide or fake the result of the check
    // that a refused write leaves nothing.
    fs::remove(output);
    failure = writeAttachedDataFile(tree, settings, output, c.limits);
    EXPECT_FALSE(hasEntryStartingWith(directory, ".app.bin"));
    if (c.refusal == nullptr) {
      // The streamed message is evaluated only if the check fails, which is when failure holds a
      // value. The continue below matters too: past it, failure is dereferenced.
      EXPECT_FALSE(failure.has_value()) << failure->message;
      EXPECT_EQ(readFileBytes(output), readFileBytes(reference));
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, PackFailure::Refused);
    EXPECT_NE(failure->message.find(c.refusal), std::string::npos) << failure->message;
    EXPECT_FALSE(fs::exists(output));
  }
}

// A run the user interrupts while it compresses removes its temporary file and leaves the
// existing output as it was.
TEST(PackerRefusalTest, InterruptedWriteLeavesNoTemporaryFile) {
  fs::path directory = makeTestDirectory("packer_interrupted");
  fs::path app = directory / "app";
  writeSlowToCompressApp(app, directory);
  fs::path output = directory / "out" / "app.bin";
  fs::create_directories(output.parent_path());
  // An existing output with known contents lets the end of the test tell "left alone" from
  // "removed" or "half written".
  writeFileBytes(output, kPreviousContents);

  int pid = startHostProgram({BRAXEL_PACK_EXECUTABLE, "write", app.string(), "--main", "main.dll", "--level", "22",
                              "-o", output.string()});
  ASSERT_GT(pid, 0);
  // Interrupt once the temporary file exists (or give up waiting after a minute).
  for (int i = 0; i < 600 && !hasEntryStartingWith(output.parent_path(), ".app.bin"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // This is an EXPECT, not an ASSERT, so that a failure here does not return early and the child
  // is still interrupted and reaped below.
  EXPECT_TRUE(hasEntryStartingWith(output.parent_path(), ".app.bin"));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The process has to end by the signal itself, not by an exit code of its own, so that a shell
  // or build tool sees an interrupted program. The cleanup checked next must have happened before
  // that.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_FALSE(hasEntryStartingWith(output.parent_path(), ".app.bin"));
  EXPECT_EQ(readFileBytes(output), kPreviousContents);
}

}  // namespace

namespace {

// What a run killed hard (SIGKILL: nothing of braxel-pack runs) leaves beside its output goes
// with the next run that writes that output, and only that: no file of another name, no
// target of a link, nothing while another braxel-pack writes into the same directory.
TEST(PackerRefusalTest, TemporaryFilesAKilledRunLeftGoWithTheNextRunForThatOutput) {
  // The process id in the name keeps two test processes from sharing a directory. Locks and
  // leftovers in it are what this test observes, so another run's files would change the result.
  fs::path directory = makeTestDirectory("packer_killed_" + std::to_string(getpid()));
  fs::path app = directory / "app";
  writeSlowToCompressApp(app, directory);
  fs::path out = directory / "out";
  fs::create_directories(out);
  fs::path output = out / "app.exe";

  int pid = startHostProgram({BRAXEL_PACK_EXECUTABLE, "pack", app.string(), "--main", "main.dll", "--level", "22",
                              "-o", output.string()});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && !hasEntryStartingWith(out, ".app.exe."); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  ASSERT_EQ(waitForExit(pid), -1);
  // The rest of the test is meaningful only if the killed run really left something, so it stops
  // here otherwise.
  ASSERT_TRUE(hasEntryStartingWith(out, ".app.exe.")) << "the killed run left its temporary files";

  // Planted beside them: leftovers of the same output's kinds, and names that are not.
  writeFileBytes(out / ".app.exe.Ab12Cd", "a leftover temporary file");
  // The form is a dot, the output's name, a dot and six characters. Here it is applied twice:
  // .app.exe.Ab12Cd is itself treated as an output, whose temporary file is
  // ..app.exe.Ab12Cd.Ef34Gh.
  writeFileBytes(out / "..app.exe.Ab12Cd.Ef34Gh", "a leftover of the attached data");
  writeTreeFile(out / ".app.exe.Wk56Dr", "attached.obj", "a leftover work directory");
  writeFileBytes(directory / "victim.txt", "the user's own file");
  // The link's name has the form of a leftover, so the link must go, but its target must survive
  // with its contents.
  fs::create_symlink(directory / "victim.txt", out / ".app.exe.Ln78Kk");
  // Each name misses the form in one way: eight characters at the end, another output's name, no
  // leading dot, and three characters at the end.
  const std::vector<std::string> kept = {".app.exe.toolong1", ".other.exe.Ab12Cd", "app.exe.Ab12Cd", ".app.exe.Ab1"};
  for (const std::string& name : kept) writeFileBytes(out / name, "not a leftover of app.exe");

  // While another run holds the directory, nothing is removed.
  {
    // The lock belongs to this open file description, so the packer, which opens the directory by
    // itself, meets it as another holder's lock. The run must still succeed; it merely skips the
    // cleanup. Closing the descriptor releases the lock for the run after it.
    int held = open(out.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", "main.dll", "--level", "1", "-o",
                                          output.string(), "-q"});
    EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
    EXPECT_TRUE(fs::exists(out / ".app.exe.Ab12Cd"));
    close(held);
  }
  ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", "main.dll", "--level", "1", "-o",
                                        output.string(), "-q"});
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
  // The complete listing is compared because the names the killed run left are not known in
  // advance; any survivor shows up as an extra entry. Both lists are sorted, as directory
  // iteration has no fixed order.
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  expected.push_back("app.exe");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(readFileBytes(directory / "victim.txt"), "the user's own file");
}

}  // namespace
