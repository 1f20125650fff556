// Looks at the screen for the splash tests, as a user would see it:
//   splash_probe find          one line per visible splash window (the launcher's window
//                              class): "pid <id> rect <left> <top> <width> <height> exstyle <hex>";
//                              exit code 0 when there is one, 1 when there is none
//   splash_probe watch MS      looks every 5 ms for MS ms; prints "seen pid <id>" at the first
//                              splash window that exists (shown or not yet), else "never"
//   splash_probe shot FILE     writes the primary screen as a 32-bit top-down BMP, taken with
//                              GDI from the screen's device context
//   splash_probe click         clicks the middle of the splash window with the mouse
//                              (SendInput); prints "foreground <class>" for the foreground
//                              window before and after, and exit code 1 when there is no splash
// The probe is aware of each monitor's scale, so that it sees the screen's own pixels.
// Exit code 2 on a wrong call or a failed call.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/windows/support/probe_support.h"

namespace {

constexpr wchar_t kSplashClass[] = L"BraxelOnefileSplash";

struct Found {
  bool visibleOnly;
  int count;
  DWORD firstProcess;
};

BOOL CALLBACK report(HWND window, LPARAM context) {
  Found* found = reinterpret_cast<Found*>(context);
  wchar_t name[64];
  if (GetClassNameW(window, name, 64) == 0 || wcscmp(name, kSplashClass) != 0) return TRUE;
  if (found->visibleOnly && !IsWindowVisible(window)) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (found->count++ == 0) found->firstProcess = process;
  if (found->visibleOnly) {
    RECT rect;
    GetWindowRect(window, &rect);
    printf("pid %lu rect %ld %ld %ld %ld exstyle %08lx\n", process, rect.left, rect.top, rect.right - rect.left,
           rect.bottom - rect.top, static_cast<unsigned long>(GetWindowLongW(window, GWL_EXSTYLE)));
  }
  return TRUE;
}

int find() {
  Found found = {true, 0, 0};
  EnumWindows(report, reinterpret_cast<LPARAM>(&found));
  return found.count > 0 ? 0 : 1;
}

int watch(DWORD total) {
  ULONGLONG end = GetTickCount64() + total;
  while (GetTickCount64() < end) {
    Found found = {false, 0, 0};
    EnumWindows(report, reinterpret_cast<LPARAM>(&found));
    if (found.count > 0) {
      printf("seen pid %lu\n", found.firstProcess);
      return 0;
    }
    Sleep(5);
  }
  printf("never\n");
  return 0;
}

void printForeground() {
  wchar_t name[64] = L"";
  HWND window = GetForegroundWindow();
  if (window == nullptr || GetClassNameW(window, name, 64) == 0) wcscpy(name, L"none");
  printf("foreground %ls\n", name);
}

int click() {
  HWND splash = FindWindowW(kSplashClass, nullptr);
  if (splash == nullptr) return 1;
  RECT rect;
  GetWindowRect(splash, &rect);
  printForeground();
  SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof inputs[0]);
  Sleep(500);
  printForeground();
  return 0;
}

int shot(const wchar_t* path) {
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (screen == nullptr || memory == nullptr || bitmap == nullptr) return 2;
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BOOL copied = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  if (!copied) return 2;
  const DWORD pixelBytes = static_cast<DWORD>(width) * height * 4;
  std::string file;
  auto put = [&file](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) file.push_back(static_cast<char>(value >> (8 * i)));
  };
  file += "BM";
  put(14 + 40 + pixelBytes, 4);
  put(0, 4);
  put(14 + 40, 4);
  file.append(reinterpret_cast<const char*>(&info.bmiHeader), 40);
  // Every pixel opaque: the screen has no alpha of its own.
  std::string pixels(static_cast<const char*>(bits), pixelBytes);
  for (DWORD i = 3; i < pixelBytes; i += 4) pixels[i] = static_cast<char>(0xFF);
  file += pixels;
  printf("%d %d\n", width, height);
  return writeFileBytes(path, file) ? 0 : 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as the tests compare them
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc == 2 && wcscmp(argv[1], L"find") == 0) return find();
  if (argc == 3 && wcscmp(argv[1], L"watch") == 0) return watch(static_cast<DWORD>(wcstoul(argv[2], nullptr, 10)));
  if (argc == 3 && wcscmp(argv[1], L"shot") == 0) return shot(argv[2]);
  if (argc == 2 && wcscmp(argv[1], L"click") == 0) return click();
  return 2;
}
