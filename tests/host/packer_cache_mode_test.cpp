// pack --cache and link --cache: the executable differs from a per-run one only in the cache
// field (and in the checksum and image digest that cover it); the content key depends on the
// content alone; 'list' shows the mode; names and options the launcher cannot use are refused.
#include <gtest/gtest.h>

#include <regex>

#include "attached/byte_order.h"
#include "spec/cache_field.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

fs::path writeApp(const fs::path& directory, const std::string& name, const std::string& data) {
  fs::path app = directory / name;
  fs::remove_all(app);
  writeTreeFile(app, "main.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll"));
  writeTreeFile(app, "data/a.txt", data);
  writeTreeFile(app, "b.bin", std::string(70000, 'b'));
  return app;
}

std::string pack(const fs::path& app, const fs::path& output, const std::vector<std::string>& more) {
  std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll", "-o", output.string(), "-q"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  ProcessResult packed = runBraxelPack(arguments);
  EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
  return readFileBytes(output);
}

// The list line of the cache mode, or "" when there is none.
std::string cacheLine(const fs::path& executable) {
  ProcessResult listed = runBraxelPack({"list", executable.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.standardError;
  size_t at = listed.standardOutput.find("cache mode: ");
  if (at == std::string::npos) return "";
  return listed.standardOutput.substr(at, listed.standardOutput.find('\n', at) - at);
}

std::string keyIn(const std::string& line) {
  std::smatch match;
  std::regex key(R"(\\([0-9a-f]{64}), checked)");
  return std::regex_search(line, match, key) ? match[1].str() : "";
}

TEST(PackerCacheModeTest, OnlyTheCacheFieldAndWhatCoversItDiffer) {
  fs::path directory = makeTestDirectory("packer_cache_bytes");
  fs::path app = writeApp(directory, "app", "one");
  std::string perRun = pack(app, directory / "per-run.exe", {});
  std::string cached = pack(app, directory / "cached.exe", {"--cache", "--cache-name", "Quux"});
  ASSERT_EQ(perRun.size(), cached.size());
  // The known places: the field, the PE checksum, the image digest after the attached data.
  size_t field = perRun.find(BRAXEL_CACHE_FIELD_MARKER);
  ASSERT_NE(field, std::string::npos);
  field += kCacheFieldMarkerSize;
  size_t checksum = readLittleEndian32(perRun.data() + 0x3c) + 24 + 64;
  size_t digest = perRun.rfind("BXDIGST1");
  ASSERT_NE(digest, std::string::npos);
  EXPECT_EQ(cached.rfind("BXDIGST1"), digest);
  for (size_t i = 0; i < perRun.size(); i++) {
    bool known = (i >= field && i < field + kCacheFieldSize) || (i >= checksum && i < checksum + 4) ||
                 (i >= digest + 8 && i < digest + 40);
    if (!known) ASSERT_EQ(perRun[i], cached[i]) << "byte " << i;
  }
  // The field holds the flags, the key 'list' shows and the name.
  EXPECT_EQ(perRun.substr(field, kCacheFieldSize), std::string(kCacheFieldSize, '\0'));
  EXPECT_EQ(readLittleEndian32(cached.data() + field), kCacheFlagOn);
  std::string line = cacheLine(directory / "cached.exe");
  EXPECT_EQ(line, "cache mode: <base>\\Quux\\" + keyIn(line) + ", checked by listing at each start");
  std::string key;
  for (size_t i = 0; i < kCacheKeySize; i++) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(cached[field + kCacheFieldKeyOffset + i]));
    key += hex;
  }
  EXPECT_EQ(keyIn(line), key);
  EXPECT_EQ(cached.substr(field + kCacheFieldNameOffset, 10), std::string("Q\0u\0u\0x\0\0\0", 10));
  EXPECT_EQ(cacheLine(directory / "per-run.exe"), "");
  // verify accepts both.
  for (const char* name : {"per-run.exe", "cached.exe"}) {
    ProcessResult verified = runBraxelPack({"verify", (directory / name).string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput << verified.standardError;
  }
}

TEST(PackerCacheModeTest, TheKeyFollowsTheContentAndNothingElse) {
  fs::path directory = makeTestDirectory("packer_cache_key");
  fs::path app = writeApp(directory, "app", "one");
  auto keyOf = [&](const fs::path& source, const std::string& output, std::vector<std::string> more) {
    more.insert(more.begin(), "--cache");
    pack(source, directory / output, more);
    return keyIn(cacheLine(directory / output));
  };
  std::string key = keyOf(app, "a.exe", {"--cache-name", "Quux"});
  ASSERT_EQ(key.size(), 64u);
  // Another output name, application name, check, product version or icon: the same key.
  EXPECT_EQ(keyOf(app, "b.exe", {"--cache-name", "Other"}), key);
  EXPECT_EQ(keyOf(app, "c.exe", {"--cache-check", "contents", "--product-version", "2.0"}), key);
  EXPECT_EQ(keyOf(app, "d.exe", {"--subsystem", "console"}), key);
  // The same application copied elsewhere: the same key. One changed byte: another.
  fs::path copy = writeApp(directory, "copy", "one");
  EXPECT_EQ(keyOf(copy, "e.exe", {}), key);
  fs::path changed = writeApp(directory, "changed", "onf");
  EXPECT_NE(keyOf(changed, "f.exe", {}), key);
  // link --cache from the attached data that write made: the same executable as pack.
  ProcessResult written = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o",
                                         (directory / "data.bin").string(), "-q"});
  ASSERT_EQ(written.exitCode, 0) << written.standardError;
  ProcessResult linked = runBraxelPack({"link", (directory / "data.bin").string(), "-o",
                                        (directory / "linked.exe").string(), "-q", "--cache", "--cache-name", "Quux"});
  ASSERT_EQ(linked.exitCode, 0) << linked.standardError;
  EXPECT_EQ(readFileBytes(directory / "linked.exe"), readFileBytes(directory / "a.exe"));
}

TEST(PackerCacheModeTest, TheApplicationNameComesFromTheOptionsInOrder) {
  fs::path directory = makeTestDirectory("packer_cache_name");
  fs::path app = writeApp(directory, "app", "one");
  const struct {
    std::vector<std::string> options;
    std::string name;
  } cases[] = {
      {{"--cache-name", "Named"}, "Named"},
      {{"--cache-name", "Named", "--product-name", "Product"}, "Named"},
      {{"--product-name", "Quux Product"}, "Quux Product"},
      {{}, "My Tool"},  // the output's name without its extension
      {{"--cache-check", "contents", "--cache-name", "na\xc3\xafve"}, "na\xc3\xafve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.options;
    options.push_back("--cache");
    pack(app, directory / "My Tool.exe", options);
    std::string line = cacheLine(directory / "My Tool.exe");
    EXPECT_EQ(line.rfind("cache mode: <base>\\" + c.name + "\\", 0), 0u) << line;
  }
}

TEST(PackerCacheModeTest, NamesAndOptionsTheLauncherCannotUseAreRefused) {
  fs::path directory = makeTestDirectory("packer_cache_refused");
  fs::path app = writeApp(directory, "app", "one");
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> messageParts;
  } cases[] = {
      {{"--cache-name", "X"}, {"--cache-name needs --cache"}},
      {{"--cache-check", "contents"}, {"--cache-check needs --cache"}},
      {{"--cache", "--cache-check", "bytes"}, {"--cache-check takes 'listing' or 'contents', not 'bytes'"}},
      {{"--cache", "--cache-name", "a\\b"}, {"'a\\b' (from --cache-name)", "holds '\\', '/' or a brace"}},
      {{"--cache", "--cache-name", "{TEMP}"}, {"a brace"}},
      {{"--cache", "--cache-name", "a:b"}, {"holds ':'", "--cache-name"}},
      {{"--cache", "--cache-name", ".."}, {"'..'"}},
      {{"--cache", "--cache-name", "CON"}, {"reserved device name"}},
      {{"--cache", "--cache-name", "trailing."}, {"ends in a dot or a space"}},
      {{"--cache", "--product-name", "Quux: the app"}, {"(from the product name)", "holds ':'"}},
      {{"--cache", "--cache-name", std::string(128, 'n')}, {"128 UTF-16 units; at most 127"}},
      {{"--cache", "--linker", "toolchain"}, {"--cache needs the launcher template"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messageParts.front());
    std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    expectRefusedWithoutOutput(directory, arguments, c.messageParts);
  }
  // The copy's completion record is the cache's own name at the top of the copy.
  for (const char* name : {".braxel-copy-complete", ".BRAXEL-Copy-Complete"}) {
    SCOPED_TRACE(name);
    fs::path planted = writeApp(directory, std::string("app-") + (name[1] == 'b' ? "lower" : "upper"), "one");
    writeTreeFile(planted, std::string(name) + "/x.txt", "x");
    expectRefusedWithoutOutput(directory, {"pack", planted.string(), "--main", "main.dll", "--cache"},
                               {std::string("'") + name + "' is the name of the cache copy's completion record",
                                "rename it or leave it out with --exclude"});
    ProcessResult perRun = runBraxelPack({"pack", planted.string(), "--main", "main.dll", "-o",
                                          (directory / "per-run.exe").string(), "-q"});
    EXPECT_EQ(perRun.exitCode, 0) << perRun.standardError;
    // Attached data written without --cache holds the name; linking it with --cache is refused.
    fs::path data = directory / "planted.bin";
    ProcessResult written = runBraxelPack({"write", planted.string(), "--main", "main.dll", "-o", data.string(), "-q"});
    ASSERT_EQ(written.exitCode, 0) << written.standardError;
    expectRefusedWithoutOutput(directory, {"link", data.string(), "--cache"},
                               {std::string("'") + name + "' is the name of the cache copy's completion record"});
  }
  // 127 units is the longest name.
  pack(app, directory / "long.exe", {"--cache", "--cache-name", std::string(127, 'n')});
  EXPECT_NE(cacheLine(directory / "long.exe").find(std::string(127, 'n')), std::string::npos);
}

}  // namespace
