// What a start loads. Under Wine, SHELL32 brings user32, gdi32, COM and RPC with it (some
// 40 ms, in the parent before the child could start); a start with the default extraction base
// needs none of it. The only user32 a start may load is the session window's, on a thread of
// its own, while the child starts. Observed through Wine's own record of every DLL it loads
// (WINEDEBUG=+pid,+loaddll: "<pid>:<tid>:trace:loaddll:... Loaded L"<path>" ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "tests/support/image_files.h"
#include "tests/support/launch_support.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/splash_support.h"

namespace {

namespace fs = std::filesystem;
using namespace launch_test;

struct Load {
  std::string process;
  std::string thread;
  std::string dll;  // the file name, in lower case
};

std::vector<Load> loadsOf(const std::string& trace) {
  static const std::regex line(R"(^([0-9a-f]+):([0-9a-f]+):trace:loaddll:.*Loaded L"([^"]*)\")");
  std::vector<Load> loads;
  std::istringstream lines(trace);
  std::string text;
  std::smatch match;
  while (std::getline(lines, text)) {
    if (!std::regex_search(text, match, line)) continue;
    std::string path = match[3];
    std::string name = path.substr(path.find_last_of('\\') + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    loads.push_back({match[1], match[2], name});
  }
  return loads;
}

// One start of launcher with Wine's record of every DLL it loads: the loads in order, the
// parent (the process of the first load, its own executable, on its main thread) and where
// the child's loads begin.
struct TracedStart {
  std::string trace;  // Wine's standard error
  std::vector<Load> loads;
  std::string parent;
  std::string parentMainThread;
  std::vector<Load>::const_iterator childStart;
};

void traceStart(const fs::path& launcher, TracedStart* traced) {
  WineRunOptions options;
  options.environment["WINEDEBUG"] = "+pid,+loaddll";
  ProcessResult run = runUnderWine(launcher, {"x"}, options);
  traced->trace = run.standardError;
  ASSERT_EQ(run.exitCode, 0) << run.standardError;
  traced->loads = loadsOf(run.standardError);
  ASSERT_FALSE(traced->loads.empty()) << run.standardError;
  // The parent's first load is its own executable, on its main thread; the child's too.
  traced->parent = traced->loads.front().process;
  traced->parentMainThread = traced->loads.front().thread;
  traced->childStart = std::find_if(traced->loads.begin(), traced->loads.end(),
                                    [&](const Load& load) { return load.process != traced->parent; });
  ASSERT_NE(traced->childStart, traced->loads.end()) << "no child in the trace:\n" << run.standardError;
}

TEST(LaunchLoadsTest, ADefaultStartLoadsNoShellAndUser32OnlyOnTheSessionWindowsThread) {
  fs::path directory = makeTestDirectory("launch_loads");
  // A file three directories deep: creating them climbs inside the extraction directory.
  fs::path launcher = buildApplication(directory, "loads",
                                       {{u"main.dll", fixtureBytes("probe_main.dll")}, {u"a\\b\\c\\data.txt", "x"}});
  TracedStart traced;
  ASSERT_NO_FATAL_FAILURE(traceStart(launcher, &traced));
  const std::vector<Load>& loads = traced.loads;
  const std::string& parent = traced.parent;
  const std::string& parentMainThread = traced.parentMainThread;
  auto childStart = traced.childStart;
  const std::string child = childStart->process;
  EXPECT_EQ(childStart->dll, "loads.exe");

  const std::set<std::string> shellAndCom = {"shell32.dll", "shlwapi.dll", "ole32.dll", "combase.dll", "rpcrt4.dll"};
  bool mainModuleLoaded = false;
  for (auto load = loads.begin(); load != loads.end(); ++load) {
    SCOPED_TRACE(load->process + ":" + load->thread + " " + load->dll);
    EXPECT_FALSE(shellAndCom.count(load->dll)) << "neither run needs SHELL32 or COM";
    if (load->process == parent) {
      EXPECT_FALSE(load->dll == "user32.dll" && load->thread == parentMainThread)
          << "user32 belongs on the session window's thread";
    } else if (load->process == child) {
      EXPECT_NE(load->dll, "user32.dll") << "the child has no window";
      mainModuleLoaded = mainModuleLoaded || load->dll == "main.dll";
    }
  }
  EXPECT_TRUE(mainModuleLoaded) << traced.trace;
}

// A launcher packed with --splash loads user32 (and gdi32 with it) for its window only in the
// parent, on a thread of its own, and only when extraction outlasts the splash's delay: then
// before the child starts, while the splash shows. A quick start loads neither for the splash
// (at most user32 for the session window, after the child has started). The child loads
// neither.
TEST(LaunchLoadsTest, ASplashStartLoadsUser32OnlyInTheParentOffItsMainThreadWhileItShows) {
  fs::path directory = makeTestDirectory("launch_loads_splash");
  writeFileBytes(directory / "splash.png", rgbaPng(4, 4, std::vector<uint8_t>(64, 255)));
  fs::path slow = directory / "slow";
  writeSlowToExtractApp(slow, fixtureBytes("probe_main.dll"));
  fs::path quick = directory / "quick";
  writeTreeFile(quick, "main.dll", fixtureBytes("probe_main.dll"));
  const struct {
    const char* what;
    fs::path app;
    bool whileItShows;  // user32 loads before the child starts
  } cases[] = {{"a start that unpacks for long", slow, true}, {"a quick start", quick, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path launcher = directory / "splash.exe";
    ProcessResult packed = runBraxelPack({"pack", c.app.string(), "--main", "main.dll", "--splash",
                                          (directory / "splash.png").string(), "-o", launcher.string(), "-q"});
    ASSERT_EQ(packed.exitCode, 0) << packed.standardError;
    TracedStart traced;
    ASSERT_NO_FATAL_FAILURE(traceStart(launcher, &traced));
    auto user32 = std::find_if(traced.loads.cbegin(), traced.loads.cend(),
                               [&](const Load& load) { return load.dll == "user32.dll"; });
    EXPECT_EQ(user32 < traced.childStart, c.whileItShows) << traced.trace;
    if (user32 != traced.loads.end()) {
      EXPECT_EQ(user32->process, traced.parent);
      EXPECT_NE(user32->thread, traced.parentMainThread);
    }
    for (const Load& load : traced.loads) {
      if (load.process != traced.parent) {
        EXPECT_NE(load.dll, "user32.dll") << "the child has no window";
        EXPECT_NE(load.dll, "gdi32.dll") << "the child draws nothing";
      }
    }
  }
}

}  // namespace
