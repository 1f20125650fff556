// The splash of a launcher packed with --splash, on a virtual X display through Wine's X11
// driver, in a prefix of its own: while a large application unpacks the image shows at the
// centre of the screen (a screenshot taken with GDI from the screen, compared pixel by pixel),
// scaled once to a monitor of another scale, always the launcher's window (never the child's
// or the --run program's); it goes when the application's first window appears (the child's,
// the --run program's), when the application asks (through braxelHideSplash and through the variable's
// file), on a click (which takes no activation), on its timeout and when the run ends;
// and no splash shows in a quick start, in a start from the cache that finds its copy, or in a
// launcher that the application starts.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <regex>
#include <thread>

#include "packer/image/image_reader.h"
#include "tests/support/image_files.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/splash_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageWidth = 240, kImageHeight = 160;

// The test image: opaque bands of colour with a fully transparent frame of 10 pixels and a
// half-transparent one inside it, so that the screenshot shows both the image's own pixels and
// the screen through it.
std::vector<uint8_t> splashPixels() {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < kImageHeight; y++) {
    for (uint32_t x = 0; x < kImageWidth; x++) {
      uint32_t edge = std::min({x, y, kImageWidth - 1 - x, kImageHeight - 1 - y});
      uint8_t alpha = edge < 10 ? 0 : edge < 20 ? 128 : 255;
      rgba.insert(rgba.end(), {static_cast<uint8_t>(40 + x / 2), static_cast<uint8_t>(200 - y), static_cast<uint8_t>(x < 120 ? 30 : 220), alpha});
    }
  }
  return rgba;
}

class SplashWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (SplashDisplay::missingReason().empty()) display_ = new SplashDisplay();
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }
  void SetUp() override {
    std::string missing = SplashDisplay::missingReason();
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_TRUE(display_ != nullptr && display_->ready()) << "the virtual display or its Wine prefix did not start";
  }

  // Packs app into directory/name with the test image and more options (the main module,
  // unless they name a --run program).
  fs::path pack(const fs::path& directory, const fs::path& app, const std::string& name,
                const std::vector<std::string>& more) {
    fs::path image = directory / "splash.png";
    if (!fs::exists(image)) writeFileBytes(image, rgbaPng(kImageWidth, kImageHeight, splashPixels()));
    fs::path executable = directory / name;
    std::vector<std::string> arguments = {"pack", app.string(), "--splash", image.string(), "-o", executable.string(), "-q"};
    if (std::find(more.begin(), more.end(), "--run") == more.end()) arguments.insert(arguments.end(), {"--main", "main.dll"});
    arguments.insert(arguments.end(), more.begin(), more.end());
    ProcessResult packed = runBraxelPack(arguments);
    EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
    return executable;
  }

  // The slow application, with splash_host.exe beside its main module for --run.
  fs::path slowApp(const fs::path& directory) {
    fs::path app = directory / "slow_app";
    if (!fs::exists(app)) {
      writeSlowToExtractApp(app, readFileBytes(windowsBuildDirectory() / "fixtures" / "splash_main.dll"));
      writeTreeFile(app, "splash_host.exe", readFileBytes(windowsBuildDirectory() / "splash_host.exe"));
    }
    return app;
  }

  WineRunOptions runOptions(const std::map<std::string, std::string>& variables) const {
    WineRunOptions options = display_->options();
    for (const auto& [name, value] : variables) options.environment[name] = value;
    return options;
  }

  static SplashDisplay* display_;
};

SplashDisplay* SplashWindowTest::display_ = nullptr;

// The "name value" lines of the application's report.
std::map<std::string, std::string> readReport(const fs::path& file) {
  std::map<std::string, std::string> report;
  std::istringstream lines(readFileBytes(file));
  std::string line;
  while (std::getline(lines, line)) {
    size_t space = line.find(' ');
    if (space != std::string::npos) report[line.substr(0, space)] = line.substr(space + 1);
  }
  return report;
}

// The host path of a file in the prefix that Wine names C:\....
fs::path hostPathIn(const fs::path& prefix, std::string windowsPath) {
  for (char& c : windowsPath) {
    if (c == '\\') c = '/';
  }
  return prefix / "drive_c" / windowsPath.substr(3);
}

TEST_F(SplashWindowTest, TheImageShowsAtTheCentreWhileALargeApplicationUnpacks) {
  fs::path directory = makeTestDirectory("splash_window_shows");
  fs::path executable = pack(directory, slowApp(directory), "slow.exe", {"--splash-timeout", "3600"});
  fs::path report = directory / "report.txt";
  int launcher = startUnderWine(executable, {}, runOptions({{"SPLASH_MAIN_REPORT", windowsPathOf(report)},
                                                            {"SPLASH_MAIN_HOLD_MS", "5000"}}));
  ASSERT_GT(launcher, 0);
  std::string line;
  ASSERT_TRUE(waitUntil(120, [&] { return display_->splashVisible(&line); })) << "no splash showed";
  fs::path shot = directory / "screen.bmp";
  ProcessResult taken = display_->probe({"shot", windowsPathOf(shot)});
  ASSERT_EQ(taken.exitCode, 0) << taken.standardOutput << taken.standardError;
  ASSERT_TRUE(waitUntil(120, [&] { return fs::exists(report) && readReport(report).count("splash"); }));
  std::map<std::string, std::string> values = readReport(report);

  // One window, the parent's (never the child's), centred, with the styles of a splash:
  // WS_EX_TOPMOST, WS_EX_TOOLWINDOW (no taskbar button), WS_EX_LAYERED, WS_EX_NOACTIVATE.
  int screenWidth = 0, screenHeight = 0;
  ASSERT_EQ(sscanf(taken.standardOutput.c_str(), "%d %d", &screenWidth, &screenHeight), 2) << taken.standardOutput;
  const int left = (screenWidth - static_cast<int>(kImageWidth)) / 2, top = (screenHeight - static_cast<int>(kImageHeight)) / 2;
  char expected[160];
  snprintf(expected, sizeof expected, "pid %s rect %d %d %u %u exstyle 08080088\n", values["parent"].c_str(), left, top,
           kImageWidth, kImageHeight);
  EXPECT_EQ(line, expected);
  EXPECT_NE(values["parent"], values["self"]);

  // The screenshot, as a PNG for the documentation; the image's pixels on the screen.
  RgbaImage screen;
  ASSERT_EQ(readImage(readFileBytes(shot), 8192, &screen), "");
  writeFileBytes(directory / "screenshot.png", rgbaPng(screen.width, screen.height, screen.pixels));
  std::vector<uint8_t> image = splashPixels();
  auto screenAt = [&](uint32_t x, uint32_t y) { return screen.pixels.data() + (uint64_t{y} * screen.width + x) * 4; };
  const uint8_t* background = screenAt(2, 2);
  int opaque = 0, clear = 0;
  for (uint32_t y = 0; y < kImageHeight; y++) {
    for (uint32_t x = 0; x < kImageWidth; x++) {
      const uint8_t* want = image.data() + (uint64_t{y} * kImageWidth + x) * 4;
      const uint8_t* got = screenAt(left + x, top + y);
      if (want[3] == 255) {
        ASSERT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(want, want + 3)) << "at " << x << "," << y;
        opaque++;
      } else if (want[3] == 0) {
        ASSERT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(background, background + 3)) << "at " << x << "," << y;
        clear++;
      }
    }
  }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(clear, 0);

  // The run ends: the splash and its file go with it.
  EXPECT_EQ(waitForExit(launcher), 0);
  EXPECT_FALSE(display_->splashVisible());
  ASSERT_FALSE(values["splash"].empty());
  EXPECT_FALSE(fs::exists(hostPathIn(display_->prefix(), values["splash"]))) << values["splash"];
}

TEST_F(SplashWindowTest, OnAMonitorAt150PercentTheImageIsScaledOnceAndCentred) {
  fs::path directory = makeTestDirectory("splash_window_scale");
  fs::path executable = pack(directory, slowApp(directory), "scaled.exe", {"--splash-timeout", "3600"});
  // The prefix's scale for the programs started from now on (Wine reads it at each start); back
  // to 100 % at the end, whatever the test's outcome.
  auto setScale = [&](int dpi) {
    ProcessResult set = runUnderWine("reg", {"add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                                             "/d", std::to_string(dpi), "/f"}, display_->options());
    EXPECT_EQ(set.exitCode, 0) << set.standardError;
  };
  setScale(144);
  std::shared_ptr<void> back(nullptr, [&](void*) { setScale(96); });
  int launcher = startUnderWine(executable, {}, runOptions({{"SPLASH_MAIN_HOLD_MS", "4000"}}));
  ASSERT_GT(launcher, 0);
  std::string line;
  ASSERT_TRUE(waitUntil(120, [&] { return display_->splashVisible(&line); })) << "no splash showed";
  fs::path shot = directory / "screen.bmp";
  ProcessResult taken = display_->probe({"shot", windowsPathOf(shot)});
  ASSERT_EQ(taken.exitCode, 0) << taken.standardOutput;
  int screenWidth = 0, screenHeight = 0;
  ASSERT_EQ(sscanf(taken.standardOutput.c_str(), "%d %d", &screenWidth, &screenHeight), 2);
  // 1.5 times the image's size in the screen's own pixels, at the centre.
  const int width = kImageWidth * 3 / 2, height = kImageHeight * 3 / 2;
  const int left = (screenWidth - width) / 2, top = (screenHeight - height) / 2;
  EXPECT_NE(line.find(" rect " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(width) + " " +
                      std::to_string(height) + " "), std::string::npos) << line;
  // Inside the opaque area the colours follow the image's gradients, sampled at 1.5 times
  // the distance: scaled from the image, not cut from it or stretched again.
  RgbaImage screen;
  ASSERT_EQ(readImage(readFileBytes(shot), 8192, &screen), "");
  std::vector<uint8_t> image = splashPixels();
  for (int y = 40; y < height - 40; y += 17) {
    for (int x = 40; x < width - 40; x += 23) {
      if (std::abs(x - width / 2) < 4) continue;  // the edge between the two halves
      const uint8_t* got = screen.pixels.data() + (uint64_t(top + y) * screen.width + left + x) * 4;
      const uint8_t* want = image.data() + (uint64_t(y * 2 / 3) * kImageWidth + x * 2 / 3) * 4;
      for (int c = 0; c < 3; c++) {
        EXPECT_LE(std::abs(got[c] - want[c]), 2) << "at " << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(waitForExit(launcher), 0);
}

TEST_F(SplashWindowTest, TheSplashGoesWhenTheApplicationIsReadyOrOnItsTimeout) {
  fs::path directory = makeTestDirectory("splash_window_goes");
  fs::path app = slowApp(directory);
  const struct {
    const char* what;
    std::string act;      // SPLASH_MAIN_ACT
    std::string timeout;  // --splash-timeout: far beyond the run unless the timeout is the reason
    bool click = false;   // the user clicks the splash
    std::vector<std::string> application = {};  // --run: the program instead of the main module
  } cases[] = {
      {"the application's first window", "window", "3600"},
      {"the first window of the program of --run", "window", "3600", false,
       {"--run", "splash_host.exe", "--subsystem", "windows"}},
      {"braxelHideSplash", "function", "3600"},
      {"the variable's file deleted", "variable", "3600"},
      {"a click", "none", "3600", true},
      {"the timeout", "none", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.application;
    options.insert(options.end(), {"--splash-timeout", c.timeout});
    fs::path executable = pack(directory, app, "goes.exe", options);
    // The application acts a moment after it starts, then stays long after that.
    fs::path report = directory / "report.txt";
    fs::remove(report);
    int launcher = startUnderWine(executable, {}, runOptions({{"SPLASH_MAIN_WAIT_MS", "1500"}, {"SPLASH_MAIN_ACT", c.act},
                                                              {"SPLASH_MAIN_HOLD_MS", "10000"},
                                                              {"SPLASH_MAIN_REPORT", windowsPathOf(report)}}));
    ASSERT_GT(launcher, 0);
    std::string line;
    ASSERT_TRUE(waitUntil(120, [&] { return display_->splashVisible(&line); })) << "no splash showed";
    // The launcher's window, never the child's or the program's.
    ASSERT_TRUE(waitUntil(120, [&] { return fs::exists(report) && readReport(report).count("splash"); }));
    std::map<std::string, std::string> values = readReport(report);
    EXPECT_EQ(line.rfind("pid " + values["parent"] + " ", 0), 0u) << line;
    EXPECT_NE(values["parent"], values["self"]);
    if (c.click) {
      // The window that had the activation keeps it: the splash never takes it.
      ProcessResult clicked = display_->probe({"click"});
      ASSERT_EQ(clicked.exitCode, 0) << clicked.standardOutput;
      size_t second = clicked.standardOutput.find('\n') + 1;
      EXPECT_EQ(clicked.standardOutput.substr(second), clicked.standardOutput.substr(0, second));
      EXPECT_EQ(clicked.standardOutput.find("BraxelOnefileSplash"), std::string::npos) << clicked.standardOutput;
    }
    ASSERT_TRUE(waitUntil(120, [&] { return !display_->splashVisible(); })) << "the splash stayed";
    // Gone while the run goes on: for the reason of the case, not the run's end.
    EXPECT_TRUE(hostProcessRuns(launcher));
    if (c.act == "window") {
      EXPECT_EQ(runUnderWine(windowsBuildDirectory() / "window_probe.exe", {"SplashMainWindow"}, display_->options()).exitCode, 0);
    }
    EXPECT_EQ(waitForExit(launcher), 0);
  }
}

TEST_F(SplashWindowTest, NoSplashInAQuickStartACacheStartThatFindsItsCopyOrALauncherTheRunStarts) {
  fs::path directory = makeTestDirectory("splash_window_none");
  fs::path small = directory / "small_app";
  writeTreeFile(small, "main.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "splash_main.dll"));
  writeTreeFile(small, "data.txt", "a few bytes");
  fs::path quick = pack(directory, small, "quick.exe", {});
  fs::path cached = pack(directory, slowApp(directory), "cached.exe", {"--cache", "--cache-name", "SplashTest"});
  fs::path nested = pack(directory, slowApp(directory), "nested.exe", {"--splash-timeout", "3600"});
  const std::map<std::string, std::string> cacheBase = {{"BRAXEL_CACHE_BASE", windowsPathOf(directory / "cache")}};
  // The first start from the cache unpacks (and may show the splash); it is done before the case.
  ProcessResult first = runUnderWine(cached, {}, runOptions(cacheBase));
  ASSERT_EQ(first.exitCode, 0) << first.standardError;

  // What a watcher on the screen saw while run ran, from before it started to after it ended.
  auto watch = [&](const std::function<int()>& run) {
    int exitCode = -1;
    WineRunOptions options = display_->options();
    options.whileRunning = [&](int) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      exitCode = run();
    };
    ProcessResult watched = runUnderWine(windowsBuildDirectory() / "splash_probe.exe", {"watch", "15000"}, options);
    EXPECT_EQ(exitCode, 0);
    return watched.standardOutput;
  };
  EXPECT_EQ(watch([&] { return runUnderWine(quick, {}, runOptions({})).exitCode; }), "never\n") << "a quick start";
  EXPECT_EQ(watch([&] { return runUnderWine(cached, {}, runOptions(cacheBase)).exitCode; }), "never\n")
      << "a start from the cache that finds its copy";

  // The application hides its own splash, then starts its launcher again, which unpacks the
  // same large application anew: that launcher is inside the run and shows none.
  fs::path report = directory / "again.txt";
  int launcher = startUnderWine(nested, {}, runOptions({{"SPLASH_MAIN_WAIT_MS", "500"}, {"SPLASH_MAIN_ACT", "function"},
                                                        {"SPLASH_MAIN_AGAIN", windowsPathOf(report)},
                                                        {"SPLASH_MAIN_HOLD_MS", "3000"}}));
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(waitUntil(120, [&] { return display_->splashVisible(); })) << "no splash showed";
  ASSERT_TRUE(waitUntil(120, [&] { return !display_->splashVisible(); })) << "the splash stayed";
  ProcessResult watched = display_->probe({"watch", "6000"});
  EXPECT_EQ(watched.standardOutput, "never\n") << "a launcher that the application started";
  EXPECT_EQ(waitForExit(launcher), 0);
  ASSERT_TRUE(fs::exists(report));
  EXPECT_NE(readReport(report)["splash"], "") << "the inner launcher saw the run's splash file";
}

}  // namespace
