// braxel-pack list, verify and extract: a good launcher and its raw attached data read back
// exactly; every fault, from a cut-off file to a damaged stream, gives exit code 1 and one
// line that names the file and the rule it breaks; extract writes nothing for faulty input
// and nothing outside its directory, whatever the names say and whatever links it finds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "attached/attached_encoder.h"
#include "attached/attached_format.h"
#include "packer/pack/attached_writer.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/zstd_frame.h"

namespace fs = std::filesystem;

namespace {

// One file of the sample application, kept in memory so that tests can compare sizes and contents
// without reading the directory again.
struct AppFile {
  // writeTreeFile gets this path as it stands; the packer's table lists the same name with '\\'
  // instead, so expectedListing spells the names out again.
  std::string relative;  // '/' separated, as in the application directory
  // May hold any bytes, and may be empty: data/empty.txt checks that a file of size 0 survives the
  // round trip.
  std::string content;
};

// The files beside main.dll, in the order in which the table lists them. expectedListing pairs
// them with its own names by index and marks index 3 as the last, so adding or moving an entry
// here means changing the names, the count of 5 files and the window size there. The 70,003 bytes
// of lib/helper.dll make up most of the content, and the accented name takes the path through
// UTF-8 and UTF-16.
const std::vector<AppFile>& appFiles() {
  // A function-local static is built on first use, so the reference stays valid for the rest of
  // the process.
  static const std::vector<AppFile> files = {
      {"data/config/settings.ini", "[settings]\nmode=test\n"},
      {"data/empty.txt", ""},
      {"lib/helper.dll", std::string(70000, 'h') + "end"},
      {"r\xC3\xA9sum\xC3\xA9.txt", "accents\n"},
  };
  return files;
}

// One application packed once per test process: its directory, raw attached data and
// launcher. CTest runs every test in a process of its own and several at once, so each
// process works in a directory of its own.
class PackerInspectTest : public testing::Test {
 public:
  // The static runs packApplication for the first test and keeps its result; a later test in the
  // same process reuses the files, or fails with the same text. A failed ASSERT in SetUp keeps the
  // test body from running on missing files.
  void SetUp() override {
    static std::string problem = packApplication();
    ASSERT_EQ(problem, "");
  }

  // The paths are public and static because the free functions below, such as mainDllBytes, use
  // them without a fixture object.
  static fs::path rawPath() { return directory() / "good.bin"; }
  static fs::path exePath() { return directory() / "good.exe"; }
  static fs::path appPath() { return directory() / "app"; }
  static fs::path directory() {
    // Kept in a static so that makeTestDirectory runs once: each later call must lead to the files
    // packed earlier, not prepare the directory anew.
    static fs::path path = makeTestDirectory("packer_inspect_" + std::to_string(getpid()));
    return path;
  }

 private:
  // Returns the failing command's error text, or an empty string on success. gtest's ASSERT macros
  // work only in functions that return void, so SetUp does the asserting.
  static std::string packApplication() {
    fs::path app = appPath();
    fs::create_directories(app);
    // Without an overwrite option copy_file throws if the target exists, so this step relies on a
    // directory that holds no main.dll yet.
    fs::copy_file(buildFixtureImage(directory(), FixtureImage::MainDll), app / "main.dll");
    for (const AppFile& file : appFiles()) writeTreeFile(app, file.relative, file.content);
    // write and pack get the same directory and main module, so the raw file must appear byte for
    // byte inside the launcher; the tests look it up there to learn where the attached data
    // begins.
    ProcessResult written = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o", rawPath().string()});
    if (written.exitCode != 0) return "write: " + written.standardError;
    ProcessResult packed = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", exePath().string(),
                                          "--launcher-dir", windowsBuildDirectory().string()});
    if (packed.exitCode != 0) return "pack: " + packed.standardError;
    return {};
  }
};

// Reads the packed copy, not the build output, and so works only after SetUp has created it.
std::string mainDllBytes() { return readFileBytes(PackerInspectTest::appPath() / "main.dll"); }

// The uncompressed total that the packer reports. The four files hold 21 + 0 + 70,003 + 8 = 70,032
// bytes; with a main.dll of 12,288 bytes that makes 82,320.
uint64_t contentSize() {
  uint64_t size = mainDllBytes().size();
  for (const AppFile& file : appFiles()) size += file.content.size();
  return size;
}

// The table lines and totals that list prints for the packed application.
std::string expectedListing(uint64_t streamSize) {
  // snprintf cuts off what does not fit, so the buffer has to stay longer than the longest table
  // line; these names are far below its 256 bytes.
  char line[256];
  std::string text = "flags         size  name\n";
  // The main module comes first whatever its name: sorted with the others, main.dll would stand
  // after lib\\helper.dll. The widths 5 and 12 put the numbers right-aligned under the headings.
  std::snprintf(line, sizeof line, "%5u %12zu  %s\n", 0u, mainDllBytes().size(), "main.dll");
  text += line;
  // The rest in the order of their UTF-16 names, the last one marked last.
  const char* names[] = {"data\\config\\settings.ini", "data\\empty.txt", "lib\\helper.dll", "r\xC3\xA9sum\xC3\xA9.txt"};
  // Index i picks both the printed name and the size, which ties this loop to the order in
  // appFiles.
  for (size_t i = 0; i < 4; i++) {
    // The flag marks the end of the table, so exactly one record may carry it; main.dll above has
    // 0 because others follow.
    unsigned flags = i == 3 ? LastEntry : 0u;
    std::snprintf(line, sizeof line, "%5u %12zu  %s\n", flags, appFiles()[i].content.size(), names[i]);
    text += line;
  }
  char percent[32];
  // The ratio compares the stream alone with the content, without table, padding or trailer: a
  // stream of 8,232 bytes for 82,320 would print 10.0%.
  std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * static_cast<double>(streamSize) / static_cast<double>(contentSize()));
  // The frame declares the smallest window that holds the files' bytes (82,320 of them).
  text += "5 files, " + std::to_string(contentSize()) + " bytes, compressed to " + std::to_string(streamSize) + " bytes (" +
          percent + "), window 131072 bytes, content checksum\n";
  return text;
}

// Checks both directions in two passes: the first finds each file of app under extracted with
// equal bytes, the second compares the counts, so that an extra file shows as well. Directories
// are not compared.
void expectSameTree(const fs::path& extracted, const fs::path& app) {
  size_t count = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(app)) {
    if (!entry.is_regular_file()) continue;
    count++;
    fs::path relative = fs::relative(entry.path(), app);
    EXPECT_EQ(readFileBytes(extracted / relative), readFileBytes(entry.path())) << relative;
  }
  size_t extractedCount = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(extracted)) {
    // is_regular_file on an entry follows links, so a link to a file counts here too. A test that
    // cares about links has to check for them itself.
    if (entry.is_regular_file()) extractedCount++;
  }
  EXPECT_EQ(extractedCount, count);
}

TEST_F(PackerInspectTest, GoodLauncherAndRawDataReadBackExactly) {
  std::string raw = readFileBytes(rawPath());
  uint64_t streamSize = readLittleEndian64(reinterpret_cast<const uint8_t*>(raw.data()) + 8);
  // The launcher carries the raw data unchanged, 16 bytes into its section.
  size_t offset = readFileBytes(exePath()).find(raw);
  ASSERT_NE(offset, std::string::npos);
  struct Input {
    fs::path path;
    std::string where;
    std::string image;  // what verify says of an executable beyond the attached data
  };
  const Input inputs[] = {
      {rawPath(), "raw attached data", ""},
      {exePath(), "attached data in section .braxel at file offset " + std::to_string(offset), "; image digest matches"},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.path);
    ProcessResult list = runBraxelPack({"list", input.path.string()});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.standardError, "");
    EXPECT_EQ(list.standardOutput, input.path.string() + ": " + input.where + ", " + std::to_string(raw.size()) +
                                       " bytes\n" + expectedListing(streamSize));

    ProcessResult verify = runBraxelPack({"verify", input.path.string()});
    EXPECT_EQ(verify.exitCode, 0);
    EXPECT_EQ(verify.standardError, "");
    std::string totals = expectedListing(streamSize).substr(expectedListing(streamSize).rfind("5 files"));
    totals.insert(totals.size() - 1, input.image);
    EXPECT_EQ(verify.standardOutput, input.path.string() + ": ok: " + input.where + "; " + totals);

    fs::path target = directory() / ("extracted_" + input.path.extension().string().substr(1));
    fs::remove_all(target);
    ProcessResult extract = runBraxelPack({"extract", input.path.string(), target.string()});
    EXPECT_EQ(extract.exitCode, 0) << extract.standardError;
    EXPECT_EQ(extract.standardError, "");
    EXPECT_EQ(extract.standardOutput, input.path.string() + ": extracted 5 files, " + std::to_string(contentSize()) +
                                          " bytes into " + target.string() + "\n");
    expectSameTree(target, appPath());
    // Again into the same directory: every file is replaced, nothing else appears.
    writeFileBytes(target / "lib" / "helper.dll", "stale");
    extract = runBraxelPack({"extract", input.path.string(), target.string()});
    EXPECT_EQ(extract.exitCode, 0) << extract.standardError;
    expectSameTree(target, appPath());
  }
}

// Overwrites as many bytes as the patch holds, so offsets behind it stay right and the file keeps
// its length, as long as the patch ends within the bytes. The copy by value leaves the good data
// intact for the next case.
std::string withPatch(std::string bytes, size_t offset, std::string_view patch) {
  bytes.replace(offset, patch.size(), patch);
  return bytes;
}

// One way to break the input, with the message that list, verify and extract must give for it.
struct FaultCase {
  const char* what;
  // A function, so that the bytes are built when the case runs and not while the table is set up.
  std::function<std::string()> bytes;  // the faulty file
  // Compared as a prefix: the message may stop early where a number follows that the test does not
  // fix, as after "has room for only ".
  std::string message;                 // after "braxel-pack: 'FILE': "
  // True makes list fail with the same message; false requires list to succeed, so a check that
  // moves between the commands shows up either way.
  bool listSeesIt;                     // list reads no further than the frame header
};

// How a file that is not an executable and not sound raw attached data is reported first.
constexpr char kNotExecutable[] = "is not a packed executable, nor attached data as 'write' writes it: ";

TEST_F(PackerInspectTest, FaultsAreReportedWithTheRuleTheyBreak) {
  std::string raw = readFileBytes(rawPath());
  std::string exe = readFileBytes(exePath());
  const uint64_t tableSize = readLittleEndian64(reinterpret_cast<const uint8_t*>(raw.data()));
  const uint64_t streamSize = readLittleEndian64(reinterpret_cast<const uint8_t*>(raw.data()) + 8);
  const size_t streamStart = kAttachedHeaderSize + tableSize;
  const size_t sectionData = exe.find(raw);
  const std::string mainDll = mainDllBytes();
  auto crafted = [](std::vector<TableRecord> records, std::string content) {
    return [records, content] { return makeAttachedData(records, content); };
  };
  auto plain = [](const char16_t* name, uint64_t size, uint32_t flags = LastEntry) {
    TableRecord record;
    record.name = name;
    record.size = size;
    record.flags = flags;
    return record;
  };

  const FaultCase cases[] = {
      {"launcher cut off within its attached data", [&] { return exe.substr(0, sectionData + 1000); },
       "is an executable whose .braxel section runs past the end of the file", true},
      {"raw data cut off within its stream", [&] { return raw.substr(0, streamStart + 100); },
       std::string(kNotExecutable) + "bad attached data header: the compressed stream size runs past the end of the data (" +
           std::to_string(streamStart + 100) + " bytes of attached data)",
       true},
      {"raw data shorter than its header", [&] { return raw.substr(0, 15); },
       std::string(kNotExecutable) +
           "bad attached data header: the data is shorter than its 16-byte header (15 bytes of attached data)",
       true},
      {"a script, not a packed executable", [] { return std::string("console.log('hello');\n"); },
       std::string(kNotExecutable) + "bad attached data header: the file table size runs past the end of the data",
       true},
      {"header: table size beyond the data",
       [&] { return withPatch(raw, 0, encodeAttachedDataHeader({raw.size(), streamSize})); },
       std::string(kNotExecutable) + "bad attached data header: the file table size runs past the end of the data (" + std::to_string(raw.size()) +
           " bytes of attached data)",
       true},
      {"header in a launcher: stream size beyond the data",
       [&] { return withPatch(exe, sectionData, encodeAttachedDataHeader({tableSize, raw.size()})); },
       "bad attached data header: the compressed stream size runs past the end of the data (" +
           std::to_string(raw.size()) + " bytes of attached data)",
       true},
      {"section length larger than the section",
       [&] { return withPatch(exe, sectionData - 16, littleEndianBytes(uint64_t{1} << 40, 8)); },
       "is an executable whose .braxel section says it holds 1099511627776 bytes of attached data but has room "
       "for only ",
       true},
      // The first block's type set to the reserved value 3.
      {"altered stream: a block header",
       [&] { return withPatch(raw, streamStart + 6, std::string(1, static_cast<char>(raw[streamStart + 6] | 0x06))); },
       "the compressed stream is damaged: Data corruption detected", false},
      // Only the frame's content checksum, its last 4 bytes, tells that the content changed.
      {"altered stream: the content checksum",
       [&] {
         size_t last = streamStart + streamSize - 1;
         return withPatch(raw, last, std::string(1, static_cast<char>(raw[last] ^ 0x5A)));
       },
       "the compressed stream is damaged: Restored data doesn't match checksum", false},
      {"altered stream: the frame's magic number", [&] { return withPatch(raw, streamStart, "XXXX"); },
       "the compressed stream does not start with a zstd frame", true},
      {"flags above 7", [&] { return withPatch(raw, kAttachedHeaderSize, littleEndianBytes(kMaxFlagsValue + 1, 4)); },
       "bad file table record 1 at offset 16: a file table record has flags above 7", true},
      {"no record marked last", crafted({plain(u"main.dll", 3, 0), plain(u"b.txt", 2, 0)}, "12345"),
       "bad file table record 3 at offset 70: a file table record is cut off (no record marked last?)", true},
      {"last mark before the end", crafted({plain(u"main.dll", 3), plain(u"b.txt", 2)}, "12345"),
       "bad file table: the file table has bytes after the record marked last (record 1 is marked last, 24 bytes "
       "follow it)",
       true},
      {"empty table", crafted({}, ""), "the file table is empty: there is no main module to run", false},
      {"second string",
       [&] {
         TableRecord record = plain(u"main.dll", 5, LastEntry | SecondString);
         record.secondString = u"x";
         return makeAttachedData({record}, "12345");
       },
       "file 1 of the table ('main.dll') carries a second string, which the launcher refuses to extract", false},
      {"sizes add up to more than the stream", crafted({plain(u"main.dll", 6)}, "12345"),
       "the compressed stream decodes to 5 bytes, but the file sizes add up to 6", false},
      {"sizes add up to less than the stream", crafted({plain(u"main.dll", 4)}, "12345"),
       "the compressed stream decodes to more than the 4 bytes that the file sizes add up to", false},
      {"sizes overflow", crafted({plain(u"main.dll", UINT64_MAX, 0), plain(u"b", 6)}, "12345"),
       "the sizes in the file table add up to more than 2^64 bytes (at record 2)", true},
      // Frames made by hand below: the library itself never declares a window larger than the
      // content.
      {"window above the launcher's limit",
       [&] { return assembleAttachedData(encodeFileTable({plain(u"main.dll", 5)}), FrameBuilder(28).raw("12345").finish()); },
       "the zstd frame needs a window of 268435456 bytes; the launcher decodes windows of at most 134217728", false},
      {"bytes after the frame",
       [&] {
         std::string frame = FrameBuilder(20).raw("12345").finish() + "junk";
         return assembleAttachedData(encodeFileTable({plain(u"main.dll", 5)}), frame);
       },
       "the compressed stream holds 4 bytes after the end of its zstd frame", false},
      {"stream cut off",
       [&] {
         std::string frame = FrameBuilder(20).raw("12345").finish().substr(0, 12);
         return assembleAttachedData(encodeFileTable({plain(u"main.dll", 5)}), frame);
       },
       "the compressed stream is cut off before the end of its zstd frame", false},
      {"trailer altered", [&] { return withPatch(raw, raw.size() - 8, littleEndianBytes(raw.size(), 8)); },
       "the " + std::to_string(raw.size() - streamStart - streamSize) +
           " bytes after the compressed stream are not zero padding to a multiple of 8 followed by the 8-byte trailer "
       "holding its own offset (" + std::to_string(raw.size() - 8) + ")",
       false},
      {"name climbing out", crafted({plain(u"..\\evil.dll", 5)}, "12345"),
       "file 1 of the table ('..\\evil.dll') has a '..' component, which would leave its directory", false},
      {"name with a drive", crafted({plain(u"C:\\evil.dll", 5)}, "12345"),
       "file 1 of the table ('C:\\evil.dll') holds ':', which Windows reads as a drive or a data stream", false},
      {"absolute name", crafted({plain(u"\\evil.dll", 5)}, "12345"),
       "file 1 of the table ('\\evil.dll') has an empty path component (a leading, doubled or trailing separator)",
       false},
      {"slash inside a name", crafted({plain(u"a/../../evil", 5)}, "12345"),
       "file 1 of the table ('a/../../evil') holds a path separator ('\\' or '/') inside a name, which Windows "
       "would split",
       false},
      {"names equal but for case", crafted({plain(u"Main.dll", 2, 0), plain(u"MAIN.DLL", 3)}, "12345"),
       "file 2 of the table ('MAIN.DLL') and file 1 of the table ('Main.dll') differ only in letter case and would "
       "overwrite each other on Windows",
       false},
      {"the same name twice", crafted({plain(u"main.dll", 2, 0), plain(u"main.dll", 3)}, "12345"),
       "file 2 of the table ('main.dll') appears twice in the table; the second would overwrite the first", false},
      {"a file where a directory is needed", crafted({plain(u"main.dll", 2, 0), plain(u"main.dll\\x", 3)}, "12345"),
       "file 2 of the table ('main.dll\\x') needs a directory 'main.dll', but another entry is a file of that name",
       false},
      {"unpaired surrogate", crafted({plain(u"bad\xD800.dll", 5)}, "12345"),
       "file 1 of the table ('bad\\xED\\xA0\\x80.dll') holds an unpaired UTF-16 surrogate, which no file name on "
       "the host can hold",
       false},
      {"short-name form beside a name with an alias",
       crafted({plain(u"main.dll", 2, 0), plain(u"LONGNA~1.TEX", 1, 0), plain(u"longname.text", 2)}, "12345"),
       "'LONGNA~1.TEX' has the form of a Windows short (8.3) name, which 'longname.text' in the same directory may "
       "get as its alias; the one would overwrite the other",
       false},
  };
  fs::path work = makeTestDirectory("packer_inspect_faults_" + std::to_string(getpid()));
  for (const FaultCase& fault : cases) {
    SCOPED_TRACE(fault.what);
    fs::path input = work / "faulty.bin";
    writeFileBytes(input, fault.bytes());
    std::string prefix = "braxel-pack: '" + input.string() + "': ";
    auto expectFault = [&](const ProcessResult& result) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.standardOutput, "");
      ASSERT_EQ(result.standardError.rfind(prefix + fault.message, 0), 0u) << result.standardError;
      EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1) << result.standardError;
      EXPECT_EQ(result.standardError.back(), '\n');
    };
    ProcessResult list = runBraxelPack({"list", input.string()});
    if (fault.listSeesIt) {
      expectFault(list);
    } else {
      EXPECT_EQ(list.exitCode, 0) << list.standardError;
    }
    expectFault(runBraxelPack({"verify", input.string()}));
    fs::path target = work / "target";
    fs::remove_all(target);
    expectFault(runBraxelPack({"extract", input.string(), target.string()}));
    EXPECT_FALSE(fs::exists(target)) << "a faulty input must write nothing";
  }
}

TEST_F(PackerInspectTest, InputsThatAreNoAttachedDataAreRefused) {
  fs::path work = makeTestDirectory("packer_inspect_inputs_" + std::to_string(getpid()));
  fs::path plainExe = windowsBuildDirectory() / "examples" / "demo" / "demo_plain.exe";
  struct Case {
    fs::path input;
    std::string message;
  };
  const Case cases[] = {
      {plainExe, "is an executable without attached data (it has no .braxel section)"},
      {work / "missing.exe", "does not exist; name a launcher or attached data"},
      {work, "is not a regular file; name a launcher or attached data"},
      // A FIFO is refused at once: opening it to read would wait for a writer forever.
      {work / "fifo", "is not a regular file; name a launcher or attached data"},
  };
  ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    for (const char* command : {"list", "verify"}) {
      ProcessResult result = runBraxelPack({command, c.input.string()});
      EXPECT_EQ(result.exitCode, 1) << command;
      EXPECT_EQ(result.standardError, "braxel-pack: '" + c.input.string() + "': " + c.message + "\n") << command;
    }
  }
  ProcessResult fromFifo = runBraxelPack({"extract", (work / "fifo").string(), (work / "out").string()});
  EXPECT_EQ(fromFifo.exitCode, 1);
  EXPECT_EQ(fromFifo.standardError,
            "braxel-pack: '" + (work / "fifo").string() + "': is not a regular file; name a launcher or attached data\n");
  EXPECT_FALSE(fs::exists(work / "out"));
  // Usage errors name the command and point to its help.
  ProcessResult result = runBraxelPack({"extract", rawPath().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError,
            "braxel-pack: extract: needs FILE and DIR; run 'braxel-pack extract --help' for the options\n");
  for (const char* command : {"list", "verify", "extract"}) {
    result = runBraxelPack({command, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("Exit codes: 0 done, 1 the input is refused"), std::string::npos) << command;
  }
}

// Four targets that extract must not simply write into: a linked directory, linked files, a
// directory in a file's place, and a path without a parent. The good raw data is used throughout,
// so each refusal comes from the target.
TEST_F(PackerInspectTest, ExtractNeverFollowsLinksOutOfItsDirectory) {
  fs::path work = makeTestDirectory("packer_inspect_links_" + std::to_string(getpid()));
  fs::path outside = work / "outside";
  fs::create_directories(outside);
  // Named like the packed lib/helper.dll, so that following the lib link below would overwrite
  // exactly this file and change its text.
  writeFileBytes(outside / "helper.dll", "outside, must stay");

  // A link where a directory is needed is refused; the file it leads to stays untouched.
  fs::path target = work / "target";
  fs::create_directories(target);
  fs::create_directory_symlink(outside, target / "lib");
  ProcessResult result = runBraxelPack({"extract", rawPath().string(), target.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "braxel-pack: '" + rawPath().string() + "': '" + target.string() +
                                      "/lib' is a symbolic link; extract does not follow links or replace files with "
                                      "directories: extract into an empty directory\n");
  EXPECT_EQ(readFileBytes(outside / "helper.dll"), "outside, must stay");

  // A link where a file goes is replaced by the file, not written through.
  fs::remove(target / "lib");
  // lib is now a real directory, so the links below stand only at the end of a path, where a file
  // goes.
  fs::create_directories(target / "lib");
  // create_symlink throws if the name is taken, so these lines also depend on the refused run
  // having left no files in target.
  fs::create_symlink(outside / "helper.dll", target / "lib" / "helper.dll");
  fs::create_symlink(outside / "helper.dll", target / "main.dll");  // the refused run wrote nothing
  result = runBraxelPack({"extract", rawPath().string(), target.string()});
  EXPECT_EQ(result.exitCode, 0) << result.standardError;
  EXPECT_EQ(readFileBytes(outside / "helper.dll"), "outside, must stay");
  // Needed beside the tree comparison, which reads through links and could not tell a link from a
  // file with the same bytes.
  EXPECT_FALSE(fs::is_symlink(target / "lib" / "helper.dll"));
  EXPECT_FALSE(fs::is_symlink(target / "main.dll"));
  expectSameTree(target, appPath());
  // Unchanged text in helper.dll does not rule out a new file beside it, so the directory's
  // entries are compared as well.
  std::vector<std::string> outsideEntries;
  for (const auto& entry : fs::directory_iterator(outside)) outsideEntries.push_back(entry.path().filename());
  EXPECT_EQ(outsideEntries, std::vector<std::string>{"helper.dll"});

  // A directory where a file goes is left alone and reported.
  fs::path blocked = work / "blocked";
  // The child makes main.dll a directory that is not empty; finding it again at the end shows that
  // extract did not clear the way for its file.
  fs::create_directories(blocked / "main.dll" / "inside");
  result = runBraxelPack({"extract", rawPath().string(), blocked.string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.standardError, "braxel-pack: '" + rawPath().string() + "': '" + blocked.string() +
                                      "/main.dll' is a directory already; extract into an empty directory\n");
  EXPECT_TRUE(fs::is_directory(blocked / "main.dll" / "inside"));

  // DIR's parent must exist.
  result = runBraxelPack({"extract", rawPath().string(), (work / "no" / "such").string()});
  EXPECT_EQ(result.exitCode, 1);
  // extract creates the last directory of the path at most: "no" is missing, so "no/such" is
  // refused, while the first test's target, whose parent exists, is created.
  EXPECT_EQ(result.standardError, "braxel-pack: '" + rawPath().string() + "': cannot create '" +
                                      (work / "no" / "such").string() + "': its parent directory does not exist\n");
}

}  // namespace
