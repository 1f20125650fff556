// What a table's names allow the launcher to make ahead of its writers (attached/name_analysis.h):
// which names are plain, which names meet without regard to case, and which directories go
// again after a failed file. The same code the launcher runs, on the host.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "attached/name_analysis.h"

namespace {

// File table entries over names held here, as the attached data holds them (UTF-16LE).
class Table {
 public:
  explicit Table(const std::vector<std::u16string>& names) {
    for (const std::u16string& name : names) {
      std::string bytes;
      for (char16_t unit : name) {
        bytes.push_back(static_cast<char>(unit & 0xff));
        bytes.push_back(static_cast<char>(unit >> 8));
      }
      bytes_.push_back(bytes);
    }
    for (size_t i = 0; i < names.size(); i++) {
      FileTableEntry entry = {};
      entry.name = reinterpret_cast<const uint8_t*>(bytes_[i].data());
      entry.nameLength = static_cast<uint32_t>(names[i].size());
      entries_.push_back(entry);
    }
  }
  const FileTableEntry* entries() const { return entries_.data(); }
  uint64_t count() const { return entries_.size(); }

 private:
  std::vector<std::string> bytes_;
  std::vector<FileTableEntry> entries_;
};

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

struct PlainCase {
  std::u16string name;
  bool plain;
};

TEST(NameAnalysisTest, PlainNames) {
  const PlainCase cases[] = {
      {u"a", true},
      {u"dir\\sub\\file.txt", true},
      {u"a b", true},         // a space inside a component
      {u".profile", true},    // a dot that does not end the component
      {u" !}", true},         // 0x20, 0x21 and 0x7d: the edges of the printable range that count
      {u"a\\\\b", false},     // an empty component
      {u"\\a", false},
      {u"a\\", false},
      {u".", false},
      {u"..\\a", false},
      {u"a.\\b", false},      // a component that ends in a dot
      {u"a\\b ", false},      // or in a space
      {u"PROGRA~1\\a", false},
      {u"c:a", false},
      {u"a/b", false},
      {u"a\x1f", false},      // below the printable range
      {u"a\x7f", false},      // above it
      {u"na\u00efve", false},
  };
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    Table table({c.name});
    EXPECT_EQ(isPlainName(table.entries()[0]), c.plain);
  }
}

struct ClashCase {
  const char* what;
  std::vector<std::u16string> names;
  bool fileAndDirectory;
  bool twoFiles;
};

TEST(NameAnalysisTest, NamesThatMeetWithoutRegardToCase) {
  const ClashCase cases[] = {
      {"no table", {}, false, false},
      {"distinct files", {u"a", u"b", u"c\\d"}, false, false},
      {"one directory, two files", {u"a\\b", u"A\\c"}, false, false},
      {"a name that only begins like a directory", {u"ab", u"a\\b"}, false, false},
      {"a file before a directory of its name", {u"x", u"x\\y"}, true, false},
      {"a file after a directory of its name", {u"x\\y", u"x"}, true, false},
      {"in other case", {u"X", u"x\\y"}, true, false},
      {"a file that is a deeper directory", {u"a\\b\\c", u"A\\B"}, true, false},
      {"one path twice", {u"sub\\same.txt", u"SUB\\Same.TXT"}, false, true},
      {"both", {u"f", u"F", u"f\\g"}, true, true},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.what);
    Table table(c.names);
    NameClashes clashes = findNameClashes(table.entries(), table.count());
    EXPECT_EQ(clashes.fileAndDirectory, c.fileAndDirectory);
    EXPECT_EQ(clashes.twoFiles, c.twoFiles);
  }
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  return text;
}

struct LaterDirectoriesCase {
  const char* what;
  std::vector<std::u16string> names;
  uint64_t failedFile;
  std::set<std::string> expected;  // in upper case: any one spelling of each directory
};

TEST(NameAnalysisTest, DirectoriesOnlyFilesAfterTheFailedOneNeed) {
  const LaterDirectoriesCase cases[] = {
      {"failure in the first file", {u"w", u"d0\\sub\\s0", u"d1\\sub\\s1", u"D0\\sub\\s2"}, 0,
       {"D0\\SUB", "D1\\SUB", "D0", "D1"}},
      {"failure in the middle",
       {u"e0\\s0", u"e1\\s1", u"e1\\w", u"e0\\more\\t3", u"e1\\more\\t4", u"f\\g"}, 2,
       {"E0\\MORE", "E1\\MORE", "F"}},
      {"the failed file's own directory stays", {u"a\\w", u"a\\b\\c"}, 0, {"A\\B"}},
      {"a directory needed in another spelling stays", {u"a\\x", u"A\\y\\z"}, 0, {"A\\Y"}},
      {"failure in the last file", {u"a\\x", u"b\\y"}, 1, {}},
      {"no directories at all", {u"a", u"b"}, 0, {}},
  };
  for (const LaterDirectoriesCase& c : cases) {
    SCOPED_TRACE(c.what);
    Table table(c.names);
    uint64_t count = 99;
    DirectoryOfFile* directories = directoriesOnlyLaterFilesNeed(table.entries(), table.count(), c.failedFile, &count);
    ASSERT_NE(directories, nullptr);
    std::vector<std::string> found;
    for (uint64_t i = 0; i < count; i++) {
      const DirectoryOfFile& directory = directories[i];
      ASSERT_LT(directory.length, directory.entry->nameLength);
      EXPECT_EQ(nameUnitAt(*directory.entry, directory.length), u'\\');
      std::string name;
      for (uint32_t u = 0; u < directory.length; u++) name.push_back(static_cast<char>(nameUnitAt(*directory.entry, u)));
      found.push_back(upper(name));
    }
    free(directories);
    // Each directory once, and deepest first: a directory comes only after every longer one.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.expected);
    EXPECT_EQ(found.size(), c.expected.size());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end(),
                               [](const std::string& a, const std::string& b) { return a.size() > b.size(); }));
  }
}

}  // namespace
