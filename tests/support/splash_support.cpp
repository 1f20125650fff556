#include "tests/support/splash_support.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

void writeSlowToExtractApp(const fs::path& app, const std::string& mainDll) {
  writeTreeFile(app, "main.dll", mainDll);
  for (int directory = 0; directory < 60; directory++) {
    for (int file = 0; file < 100; file++) {
      writeTreeFile(app, "d" + std::to_string(directory) + "/f" + std::to_string(file) + ".txt",
                    std::string(200 + file, static_cast<char>('a' + directory % 26)));
    }
  }
}

std::string SplashDisplay::missingReason() {
  ProcessResult found = runHostProgram({"sh", "-c", "command -v Xvfb"});
  if (found.exitCode != 0) return "Xvfb is missing (scripts/setup installs the Debian package xvfb)";
  return "";
}

SplashDisplay::SplashDisplay() {
  // A display number of this process's own, free of any other run's.
  for (int number = 100 + getpid() % 400;; number++) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) && !fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
      display_ = ":" + std::to_string(number);
      break;
    }
  }
  server_ = startHostProgram({"Xvfb", display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
  const fs::path socket = "/tmp/.X11-unix/X" + display_.substr(1);
  if (server_ < 0 || !waitUntil(30, [&] { return fs::exists(socket); })) return;
  prefix_ = fs::path(BRAXEL_WINE_PREFIX).string() + "-splash";
  // A wineserver left from another run knows another display: it goes first. Then one kept
  // warm, Wine's services, and its desktop process held open by a program with no pipes of
  // ours, as scripts/test does for the project's prefix: Wine's background processes would
  // otherwise hold a test's output pipes.
  const std::string boot = fs::exists(prefix_ / "system.reg") ? "wineboot" : "wineboot -i";
  runInWinePrefix(prefix_, "export DISPLAY=" + display_ + "; wineserver -k; wineserver -w; wineserver -p; " + boot);
  holder_ = startUnderWine(windowsBuildDirectory() / "desktop_holder.exe", {}, options());
  ready_ = probe({"find"}).exitCode == 1;  // the probe runs and sees no splash yet
}

SplashDisplay::~SplashDisplay() {
  if (holder_ > 0) {
    kill(holder_, SIGTERM);
    waitForExit(holder_);
  }
  if (!prefix_.empty()) runInWinePrefix(prefix_, "wineserver -k; wineserver -w");
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitForExit(server_);
  }
}

WineRunOptions SplashDisplay::options() const {
  WineRunOptions options;
  options.environment["WINEPREFIX"] = prefix_.string();
  options.environment["DISPLAY"] = display_;
  options.environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  return options;
}

ProcessResult SplashDisplay::probe(const std::vector<std::string>& arguments) const {
  return runUnderWine(windowsBuildDirectory() / "splash_probe.exe", arguments, options());
}

bool SplashDisplay::splashVisible(std::string* line) const {
  ProcessResult found = probe({"find"});
  if (line != nullptr) *line = found.standardOutput;
  return found.exitCode == 0;
}

bool waitUntil(int limitSeconds, const std::function<bool()>& poll) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  while (std::chrono::steady_clock::now() < end) {
    if (poll()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return poll();
}
