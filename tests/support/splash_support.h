// What the splash tests share: an application that takes long enough to unpack for the
// splash to show, a virtual X display (Xvfb) with a Wine prefix of its own that uses Wine's
// X11 driver on it, and the screen probe (splash_probe.exe) run there.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/wine_process.h"

// Writes app: main.dll (mainDll's bytes) and thousands of small files in nested directories,
// which a start takes well over the splash's delay to unpack, under Wine, on any machine
// (every file is a file the system creates, writes and closes).
void writeSlowToExtractApp(const std::filesystem::path& app, const std::string& mainDll);

// A virtual X display and the Wine prefix the splash tests run in (build/wineprefix-splash,
// made on first use), its wineserver started afresh for the display. One per test suite.
class SplashDisplay {
 public:
  // Empty when Xvfb is missing: the caller skips with that reason.
  static std::string missingReason();

  SplashDisplay();
  ~SplashDisplay();

  bool ready() const { return ready_; }
  const std::filesystem::path& prefix() const { return prefix_; }
  // Options for a Wine run on this display in this prefix.
  WineRunOptions options() const;
  // Runs splash_probe.exe with arguments on the display.
  ProcessResult probe(const std::vector<std::string>& arguments) const;
  // Whether a splash window is visible now (probe "find"), and its line.
  bool splashVisible(std::string* line = nullptr) const;

 private:
  std::string display_;
  std::filesystem::path prefix_;
  int server_ = -1;  // the Xvfb process
  int holder_ = -1;  // desktop_holder.exe, which keeps Wine's desktop process open
  bool ready_ = false;
};

// Calls poll until it returns true, up to limitSeconds; whether it did. For the states a test
// waits for (a window shown, then gone); the time it takes is never asserted.
bool waitUntil(int limitSeconds, const std::function<bool()>& poll);
