// What braxel-pack prints: a one-line summary on standard output without a terminal and with
// --quiet, a progress line redrawn on standard error on a terminal, help with the exit codes
// for every command, and what the user typed escaped in its messages.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <regex>

#include <zstd.h>

#include "packer/cli/progress.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(PackerOutputTest, ByteCountsDurationsAndProgressLines) {
  const std::pair<uint64_t, const char*> counts[] = {
      {0, "0 B"},           {999, "999 B"},           {1000, "1.0 kB"},     {1049, "1.0 kB"},
      {999949, "999.9 kB"}, {999950, "1.0 MB"},       {45200000, "45.2 MB"}, {4000000000, "4.0 GB"},
      {UINT64_MAX, "18446744.1 TB"},
  };
  for (const auto& [bytes, text] : counts) EXPECT_EQ(formatByteCount(bytes), text) << bytes;

  const std::pair<double, const char*> durations[] = {
      {-1, "-:--"}, {0, "0:00"}, {7.4, "0:07"}, {59.5, "1:00"}, {754, "12:34"}, {3599.4, "59:59"}, {3723, "1:02:03"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatDuration(seconds), text) << seconds;

  struct LineCase {
    WriteProgressCounts counts;
    uint64_t total;
    double seconds;
    const char* line;
  };
  const LineCase lines[] = {
      {{0, 0, 0}, 270000000, 0, "read 0 B of 270.0 MB, compressed 0 B (0%) to 0 B, - B/s, -:-- left"},
      // The compressor buffers: read runs ahead, the rate and time left follow what it did.
      {{90000000, 45200000, 12300000}, 270000000, 1.5,
       "read 90.0 MB of 270.0 MB, compressed 45.2 MB (16%) to 12.3 MB, 30.1 MB/s, 0:07 left"},
      // Too early for a rate that means anything.
      {{5000000, 1000000, 0}, 270000000, 0.1,
       "read 5.0 MB of 270.0 MB, compressed 1.0 MB (0%) to 0 B, - B/s, -:-- left"},
      {{270000000, 270000000, 58000000}, 270000000, 60,
       "read 270.0 MB of 270.0 MB, compressed 270.0 MB (100%) to 58.0 MB, 4.5 MB/s, 0:00 left"},
      {{0, 0, 9}, 0, 1, "read 0 B of 0 B, compressed 0 B (100%) to 9 B, - B/s, 0:00 left"},
  };
  for (const LineCase& c : lines) EXPECT_EQ(formatProgressLine(c.counts, c.total, c.seconds), c.line);
}

struct Application {
  fs::path root;
  uint64_t contentSize;
};

// A main module, a data file and an empty directory (which braxel-pack notes).
Application makeApplication(const fs::path& directory, size_t dataSize) {
  fs::path app = directory / "app";
  fs::create_directories(app / "empty");
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll",
                fs::copy_options::overwrite_existing);
  std::string data;
  uint32_t state = 12345;
  for (size_t i = 0; i < dataSize; i++) {
    state = state * 1103515245 + 12345;
    data.push_back(static_cast<char>('a' + (state >> 16) % 7));
  }
  writeTreeFile(app, "data/table.txt", data);
  return {app, fs::file_size(app / "main.dll") + dataSize};
}

std::string regexEscaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Without a terminal: no progress, one summary line on standard output; --quiet also drops
// the notes, so standard error stays empty.
TEST(PackerOutputTest, SummaryLineWithoutTerminal) {
  fs::path directory = makeTestDirectory("packer_output_summary");
  Application app = makeApplication(directory, 300000);
  const std::string note = "braxel-pack: note: '" + (app.root / "empty").string() +
                           "' is empty and is left out (only files are packed)\n";
  const std::string files = ": 2 files, " + std::to_string(app.contentSize) +
                            R"( bytes compressed to (\d+) bytes of attached data \((\d+\.\d)%\) in \d+\.\d s\n)";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "plain");
    std::vector<std::string> extra = {"--level", "3"};
    if (quiet) extra.push_back("--quiet");

    fs::path bin = directory / (quiet ? "quiet.bin" : "plain.bin");
    std::vector<std::string> write = {"write", app.root.string(), "--main", "main.dll", "-o", bin.string()};
    write.insert(write.end(), extra.begin(), extra.end());
    ProcessResult result = runBraxelPack(write);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, quiet ? "" : note);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.standardOutput, match,
                                 std::regex("braxel-pack: wrote " + regexEscaped(bin.string()) + files)))
        << result.standardOutput;
    uint64_t attached = fs::file_size(bin);
    EXPECT_EQ(match[1].str(), std::to_string(attached));
    char ratio[16];
    std::snprintf(ratio, sizeof ratio, "%.1f", 100.0 * static_cast<double>(attached) / static_cast<double>(app.contentSize));
    EXPECT_EQ(match[2].str(), ratio);

    fs::path exe = directory / (quiet ? "quiet.exe" : "plain.exe");
    std::vector<std::string> pack = {"pack", app.root.string(), "--main", "main.dll", "-o", exe.string(),
                                     "--launcher-dir", windowsBuildDirectory().string()};
    pack.insert(pack.end(), extra.begin(), extra.end());
    result = runBraxelPack(pack);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, quiet ? "" : note);
    ASSERT_TRUE(std::regex_match(result.standardOutput, match,
                                 std::regex("braxel-pack: wrote " + regexEscaped(exe.string()) + R"( \((\d+) bytes\))" +
                                            files)))
        << result.standardOutput;
    EXPECT_EQ(match[1].str(), std::to_string(fs::file_size(exe)));
    EXPECT_EQ(match[2].str(), std::to_string(attached)) << "pack writes what write writes";

    fs::path linked = directory / (quiet ? "quiet-linked.exe" : "plain-linked.exe");
    std::vector<std::string> link = {"link", bin.string(), "-o", linked.string(), "--launcher-dir",
                                     windowsBuildDirectory().string()};
    if (quiet) link.push_back("-q");
    result = runBraxelPack(link);
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(result.standardOutput, "braxel-pack: wrote " + linked.string() + " (" +
                                         std::to_string(fs::file_size(linked)) + " bytes) carrying " +
                                         std::to_string(attached) + " bytes of attached data\n");
  }
}

// Runs a shell command on a pseudo-terminal (util-linux script) and returns all it printed,
// standard output and standard error together, as the terminal received them.
std::string runOnTerminal(const fs::path& directory, const std::vector<std::string>& arguments, int* exitCode) {
  std::string command = "'" + std::string(BRAXEL_PACK_EXECUTABLE) + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  fs::path log = directory / "terminal.log";
  std::string script = "script -qec \"" + command + "\" /dev/null </dev/null >'" + log.string() + "' 2>&1";
  int status = std::system(script.c_str());
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return readFileBytes(log);
}

// On a terminal, write and pack draw a progress line on standard error, redrawn in place with
// a carriage return and wiped before the summary; --quiet leaves only the summary.
TEST(PackerOutputTest, ProgressLineOnTerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "util-linux script is missing";
  fs::path directory = makeTestDirectory("packer_output_terminal");
  Application app = makeApplication(directory, 3000000);
  const std::string total = formatByteCount(app.contentSize);
  struct Run {
    const char* command;
    bool quiet;
  };
  for (const Run& run : {Run{"write", false}, Run{"pack", false}, Run{"write", true}, Run{"pack", true}}) {
    SCOPED_TRACE(std::string(run.command) + (run.quiet ? " --quiet" : ""));
    fs::path output = directory / (std::string(run.command) + (run.quiet ? "-quiet" : "") + ".out");
    std::vector<std::string> arguments = {run.command, app.root.string(), "--main", "main.dll", "-o", output.string(),
                                          "--level", "3"};
    if (std::string(run.command) == "pack") {
      arguments.insert(arguments.end(), {"--launcher-dir", windowsBuildDirectory().string()});
    }
    if (run.quiet) arguments.push_back("--quiet");
    int exitCode = 0;
    std::string terminal = runOnTerminal(directory, arguments, &exitCode);
    ASSERT_EQ(exitCode, 0) << terminal;
    // The terminal turns each line end into "\r\n".
    const std::string summary = "braxel-pack: wrote " + output.string();
    size_t summaryAt = terminal.rfind(summary);
    ASSERT_NE(summaryAt, std::string::npos) << terminal;
    EXPECT_EQ(terminal.substr(terminal.size() - 2), "\r\n");
    EXPECT_EQ(terminal.find('\n', summaryAt), terminal.size() - 1) << "the summary is one line: " << terminal;
    if (run.quiet) {
      EXPECT_EQ(terminal.substr(0, summaryAt), "") << "nothing before the summary";
      continue;
    }
    // The note on the empty directory, then the first state, drawn at once.
    const std::string first = "braxel-pack: note: '" + (app.root / "empty").string() +
                              "' is empty and is left out (only files are packed)\r\n"
                              "\rbraxel-pack: read 0 B of " + total + ", compressed 0 B (0%) to 0 B, - B/s, -:-- left";
    ASSERT_EQ(terminal.rfind(first, 0), 0u) << terminal;
    if (std::string(run.command) == "pack") {
      EXPECT_NE(terminal.find("; writing the executable"), std::string::npos) << terminal;
    }
    // Right before the summary: the progress line wiped with blanks and a carriage return.
    std::string before = terminal.substr(0, summaryAt);
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before.back(), '\r');
    size_t wipeStart = before.rfind('\r', before.size() - 2);
    ASSERT_NE(wipeStart, std::string::npos);
    size_t wipeLength = before.size() - 2 - wipeStart;
    EXPECT_EQ(before.substr(wipeStart + 1, wipeLength), std::string(wipeLength, ' '));
    size_t lastLine = before.rfind('\r', wipeStart - 1);
    ASSERT_NE(lastLine, std::string::npos);
    // A line shorter than the one before it carries blanks over the rest of that one; the wipe
    // covers the line's own text.
    std::string last = before.substr(lastLine + 1, wipeStart - lastLine - 1);
    size_t lastText = last.find_last_not_of(' ') + 1;
    EXPECT_EQ(wipeLength, lastText) << "the blanks cover the last line exactly: " << last;
    EXPECT_EQ(before.find('\n', first.size()), std::string::npos) << "progress never starts a new line: " << before;
  }
}

// Every command has --help with its usage and the exit codes; the commands are the ones the
// general help lists, so a new command cannot go without.
TEST(PackerOutputTest, HelpForEveryCommand) {
  ProcessResult general = runBraxelPack({"--help"});
  ASSERT_EQ(general.exitCode, 0);
  EXPECT_EQ(general.standardError, "");
  EXPECT_NE(general.standardOutput.find("Exit codes: 0 "), std::string::npos) << general.standardOutput;
  std::vector<std::string> commands;
  size_t listed = general.standardOutput.find("commands:\n");
  ASSERT_NE(listed, std::string::npos) << general.standardOutput;
  std::string rest = general.standardOutput.substr(listed);
  const std::regex commandLine(R"(\n  ([a-z]+) )");
  for (std::sregex_iterator it(rest.begin(), rest.end(), commandLine), end; it != end; ++it) {
    commands.push_back((*it)[1].str());
  }
  for (const char* expected : {"write", "link", "pack"}) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end()) << expected;
  }
  for (const std::string& command : commands) {
    for (const char* option : {"--help", "-h"}) {
      SCOPED_TRACE(command + " " + option);
      ProcessResult help = runBraxelPack({command, option});
      EXPECT_EQ(help.exitCode, 0);
      EXPECT_EQ(help.standardError, "");
      EXPECT_EQ(help.standardOutput.rfind("usage: braxel-pack " + command + " ", 0), 0u) << help.standardOutput;
      EXPECT_NE(help.standardOutput.find("Exit codes: 0 "), std::string::npos) << help.standardOutput;
    }
  }
  // Without a command: the general help on standard error, as a refused use.
  ProcessResult bare = runBraxelPack({});
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_EQ(bare.standardOutput, "");
  EXPECT_EQ(bare.standardError, general.standardOutput);
  ProcessResult unknown = runBraxelPack({"frobnicate"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.standardError,
            "braxel-pack: unknown command 'frobnicate'; run 'braxel-pack --help' for the options\n");
}

// What the user typed reaches a message as every quoted name does: printable ASCII and valid
// UTF-8 as they are, any other byte as \xNN, so that a control character can neither garble
// the terminal nor hide in the message.
TEST(PackerOutputTest, MessagesEscapeWhatTheUserTyped) {
  fs::path directory = makeTestDirectory("packer_output_escaped");
  std::string output = (directory / "out.bin").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string standardError;
  };
  const Case cases[] = {
      {{"fr\x1B[2Job"},
       "braxel-pack: unknown command 'fr\\x1B[2Job'; run 'braxel-pack --help' for the options\n"},
      {{"r\xC3\xA9sum\xC3\xA9"},
       "braxel-pack: unknown command 'r\xC3\xA9sum\xC3\xA9'; run 'braxel-pack --help' for the options\n"},
      {{"write", "app", "--main", "a\x01" "b", "-o", output},
       "braxel-pack: --main 'a\\x01b' holds a control character, which Windows file names cannot hold; name the "
       "file by its path relative to the application directory\n"},
      {{"write", "app", "--main", "main.dll", "--level", "1\xE9", "-o", output},
       "braxel-pack: write: --level takes a whole number from " + std::to_string(ZSTD_minCLevel()) + " to " +
           std::to_string(ZSTD_maxCLevel()) + ", not '1\\xE9'; run 'braxel-pack write --help' for the options\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    ProcessResult result = runBraxelPack(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.standardError);
  }
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
