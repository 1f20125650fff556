// packer/names/name_rules: where a set of table names clashes on a case-insensitive file
// system, which directory entries it keeps, where a short-name form meets a name that gets a
// short-name alias, and how table names split and join. ('write' and 'verify' refuse through
// these: packer_refusal_test and packer_inspect_test check their messages.)
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packer/names/name_rules.h"
#include "packer/pack/app_tree.h"
#include "tests/support/launcher_builder.h"

namespace {

const char* kindName(NameClash::Kind kind) {
  switch (kind) {
    case NameClash::LetterCase: return "LetterCase";
    case NameClash::Twice: return "Twice";
    case NameClash::FileAsDirectory: return "FileAsDirectory";
    case NameClash::DirectoryAsFile: return "DirectoryAsFile";
  }
  return "?";
}

// Every name but the last is added without a clash; the last gives the clash expected, or none.
TEST(NameRulesTest, EachKindOfClashIsFoundWithTheNameAndDepthItLiesIn) {
  const struct {
    const char* title;
    std::vector<std::u16string> names;
    std::optional<NameClash> expected;
  } cases[] = {
      {"names that differ", {u"a\\b", u"a\\c", u"b", u"c\\b"}, std::nullopt},
      {"the same name again", {u"a\\b", u"x", u"a\\b"}, NameClash{NameClash::Twice, 0, 2}},
      {"a file in another letter case", {u"Readme.txt", u"README.TXT"}, NameClash{NameClash::LetterCase, 0, 1}},
      {"a directory in another letter case, below the top", {u"x\\Data\\a", u"x\\data\\b"},
       NameClash{NameClash::LetterCase, 0, 2}},
      {"the first name to spell it is the one named", {u"x", u"dir\\one", u"dir\\two", u"DIR\\three"},
       NameClash{NameClash::LetterCase, 1, 1}},
      {"letter case beyond ASCII", {u"\u00e4.txt", u"\u00c4.txt"}, NameClash{NameClash::LetterCase, 0, 1}},
      // NTFS compares units outside the Basic Multilingual Plane as they are: Deseret small and
      // capital letter long I are two names.
      {"letter case outside the Basic Multilingual Plane", {u"\U00010428", u"\U00010400"}, std::nullopt},
      {"a file where a directory is needed", {u"a\\b", u"a"}, NameClash{NameClash::FileAsDirectory, 0, 1}},
      {"a directory where a file is", {u"a", u"a\\b"}, NameClash{NameClash::DirectoryAsFile, 0, 1}},
      {"a directory where a file is, deeper down", {u"x\\y", u"x\\y\\z\\w"},
       NameClash{NameClash::DirectoryAsFile, 0, 2}},
      {"letter case is found before file against directory", {u"a\\b", u"A"}, NameClash{NameClash::LetterCase, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    NameSet names;
    for (size_t i = 0; i + 1 < c.names.size(); i++) {
      std::optional<NameClash> clash = names.add(splitTableName(c.names[i]), i);
      ASSERT_FALSE(clash) << utf8Of(c.names[i]) << ": " << kindName(clash->kind);
    }
    std::optional<NameClash> clash = names.add(splitTableName(c.names.back()), c.names.size() - 1);
    ASSERT_EQ(clash.has_value(), c.expected.has_value()) << (clash ? kindName(clash->kind) : "no clash");
    if (!clash) continue;
    EXPECT_STREQ(kindName(clash->kind), kindName(c.expected->kind));
    EXPECT_EQ(clash->earlier, c.expected->earlier);
    EXPECT_EQ(clash->depth, c.expected->depth);
  }
}

// The short-name check looks at each directory's entries as spelled, found under the
// directory's case-insensitive key.
TEST(NameRulesTest, EveryDirectoryKeepsItsEntriesAsSpelled) {
  NameSet names;
  const std::u16string tree[] = {u"Top.txt", u"Dir\\a", u"Dir\\Sub\\b", u"Dir\\Sub\\c", u"other\\d"};
  for (size_t i = 0; i < std::size(tree); i++) ASSERT_FALSE(names.add(splitTableName(tree[i]), i));
  const std::map<std::u16string, std::set<std::u16string>> expected = {
      {u"", {u"Dir", u"Top.txt", u"other"}},
      {u"DIR", {u"Sub", u"a"}},
      {u"DIR\\SUB", {u"b", u"c"}},
      {u"OTHER", {u"d"}},
  };
  EXPECT_TRUE(names.directories() == expected);
}

TEST(NameRulesTest, AShortNameFormClashesOnlyBesideANameThatGetsAnAlias) {
  const struct {
    const char* title;
    std::vector<std::u16string> names;
    std::optional<ShortNameClash> expected;
  } cases[] = {
      {"a form beside a long name", {u"PROGRA~1.TXT", u"Program Files.txt"}, ShortNameClash{0, 1}},
      {"a form in lower case", {u"Program Files.txt", u"progra~2.txt"}, ShortNameClash{1, 0}},
      {"the first form and the first aliased name",
       {u"Long One.txt", u"LONGON~1.TXT", u"LONGTW~2.TXT", u"Long Two.txt"}, ShortNameClash{1, 0}},
      // A generated alias keeps the long name's extension (its first three characters) and
      // starts with its first two characters, upper case, spaces and dots dropped.
      {"another extension cannot be the alias", {u"report~1.txt", u"braxel-onefile-runner.dll"}, std::nullopt},
      {"no extension cannot be the alias of one with", {u"LO~1", u"Long Name.txt"}, std::nullopt},
      {"other first characters cannot be the alias", {u"ZZ~1.TXT", u"Long Name.txt"}, std::nullopt},
      {"a hashed alias keeps two characters", {u"LO3F2A~1.TXT", u"Long Name.txt"}, ShortNameClash{0, 1}},
      {"a long extension gives its first three", {u"LONGNA~1.TEX", u"longname.text"}, ShortNameClash{0, 1}},
      {"a character outside ASCII matches any", {u"ET~1.TXT", u"\u00E9t\u00E9 long.txt"}, ShortNameClash{0, 1}},
      {"a form where nothing gets an alias", {u"PROGRA~1.TXT", u"short.txt", u"NOEXT"}, std::nullopt},
      {"long names and no form", {u"long name.txt", u"a.b.c"}, std::nullopt},
      // Not forms: the '~' first or last, a letter after it, a base of nine characters, an
      // extension of four.
      {"look-alikes that are no form",
       {u"~1.txt", u"ABC~.TXT", u"AB~1X.TXT", u"ABCDEFG~1.TXT", u"ABC~1.TEXT", u"Long Name.txt"},
       std::nullopt},
      {"a base of eight characters is a form", {u"LONGNA~1.TXT", u"Long Name.txt"}, ShortNameClash{0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::optional<ShortNameClash> clash = findShortNameClash(c.names);
    ASSERT_EQ(clash.has_value(), c.expected.has_value());
    if (!clash) continue;
    EXPECT_EQ(clash->form, c.expected->form);
    EXPECT_EQ(clash->aliased, c.expected->aliased);
  }
}

TEST(NameRulesTest, TableNamesSplitAtEveryBackslashAndJoinBack) {
  const struct {
    std::u16string name;
    std::vector<std::u16string> components;
  } cases[] = {
      {u"a", {u"a"}},
      {u"dir\\sub\\f.txt", {u"dir", u"sub", u"f.txt"}},
      {u"", {u""}},
      {u"a\\\\b", {u"a", u"", u"b"}},
      {u"a\\", {u"a", u""}},
      {u"\\a", {u"", u"a"}},
      {u"a/b", {u"a/b"}},  // only the backslash separates
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8Of(c.name));
    std::vector<std::u16string> components = splitTableName(c.name);
    EXPECT_TRUE(components == c.components);
    EXPECT_TRUE(joinTableName(components, components.size()) == c.name);
  }
  const std::vector<std::u16string> components = {u"dir", u"sub", u"f.txt"};
  EXPECT_TRUE(joinTableName(components, 2) == u"dir\\sub");
  EXPECT_TRUE(joinTableName(components, 0).empty());
}

// --exclude patterns against relative paths: whole paths, either separator, any letter case.
TEST(NameRulesTest, ExcludePatternsMatchWholePaths) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } cases[] = {
      {"*.pdb", "app.pdb", true},
      {"*.pdb", "lib/app.pdb", false},  // '*' stays within one component
      {"**/*.pdb", "lib/app.pdb", true},
      {"**/*.pdb", "app.pdb", true},  // "**/" may stand for no directory at all
      {"**/*.pdb", "a/b/c/app.pdb", true},
      {"lib/**", "lib/a/b.txt", true},
      {"lib/**", "library/a.txt", false},
      {"node_modules/.bin", "node_modules\\.bin", true},
      {"node_modules\\.bin", "node_modules/.bin", true},
      {"NODE_MODULES/.BIN", "node_modules/.bin", true},
      {"logs/", "logs", true},
      {"te?t.txt", "test.txt", true},
      {"te?t.txt", "te/t.txt", false},
      {"*.txt", "notes.txt.bak", false},
      {"caf\xC3\xA9.txt", "CAF\xC3\x89.TXT", true},  // letter case outside ASCII too
      {"a/**/z", "a/z", true},
      {"a/**/z", "a/b/c/z", true},
      {"a/**/z", "a/b/cz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesExclude(c.pattern, c.path), c.matches) << c.pattern << " against " << c.path;
  }
}

}  // namespace
