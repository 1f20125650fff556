// The splash window: a thread of its own in the parent, with its own message loop, so that
// extraction and the wait for the child go on unchanged. user32 and gdi32 load only once the
// delay has passed with extraction still under way, on this thread.
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include "launcher/launch_state.h"
#include "platform/launcher_threads.h"
#include "platform/system_function.h"
#include "spec/environment.h"
#include "spec/splash_format.h"
#include "splash/splash_events.h"
#include "splash/splash_image.h"

namespace {

// How long extraction may take before the splash shows: a start whose files are written
// within it never shows a window at all, so a quick start (100 ms and far more, on a loaded
// machine) never flashes one; a start that takes longer is one the user notices waiting for,
// which is what the splash is for.
constexpr DWORD kSplashDelayMilliseconds = 400;
// How often the window's thread looks for the application's first window and for the
// splash file, between messages.
constexpr DWORD kSplashPollMilliseconds = 50;
// How long the run's end waits for the window to go before it goes on without it.
constexpr DWORD kSplashEndWaitMilliseconds = 2000;

// Set by the main thread (splashExtractionOver, splashRunOver), waited on by the window's
// thread; manual-reset, made by splashExtractionStarting.
HANDLE g_extractionOver = nullptr;
HANDLE g_runOver = nullptr;
// Set by the window's thread when its work is done.
HANDLE g_windowDone = nullptr;
// The splash file's full path, written before the thread starts; read by it.
wchar_t g_splashFile[MAX_PATH + 1];
uint32_t g_timeoutSeconds = 0;

// user32 and gdi32, looked up by the window's thread before its window exists.
struct SplashFunctions {
  ATOM(WINAPI* registerClassEx)(const WNDCLASSEXW*);
  HWND(WINAPI* createWindowEx)(DWORD, const wchar_t*, const wchar_t*, DWORD, int, int, int, int, HWND, HMENU,
                               HINSTANCE, void*);
  LRESULT(WINAPI* defWindowProc)(HWND, UINT, WPARAM, LPARAM);
  BOOL(WINAPI* destroyWindow)(HWND);
  BOOL(WINAPI* showWindow)(HWND, int);
  BOOL(WINAPI* updateLayeredWindow)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);
  BOOL(WINAPI* getCursorPos)(POINT*);
  HMONITOR(WINAPI* monitorFromPoint)(POINT, DWORD);
  BOOL(WINAPI* getMonitorInfo)(HMONITOR, MONITORINFO*);
  HDC(WINAPI* getDC)(HWND);
  int(WINAPI* releaseDC)(HWND, HDC);
  BOOL(WINAPI* peekMessage)(MSG*, HWND, UINT, UINT, UINT);
  LRESULT(WINAPI* dispatchMessage)(const MSG*);
  DWORD(WINAPI* msgWaitForMultipleObjects)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);
  BOOL(WINAPI* enumWindows)(WNDENUMPROC, LPARAM);
  BOOL(WINAPI* isWindowVisible)(HWND);
  DWORD(WINAPI* getWindowThreadProcessId)(HWND, DWORD*);
  // Windows 10 1607 and later; without them the window is drawn at the system's scale.
  HANDLE(WINAPI* setThreadDpiAwarenessContext)(HANDLE);
  UINT(WINAPI* getDpiForWindow)(HWND);
  HDC(WINAPI* createCompatibleDC)(HDC);
  HBITMAP(WINAPI* createDIBSection)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
  HGDIOBJ(WINAPI* selectObject)(HDC, HGDIOBJ);
  BOOL(WINAPI* deleteObject)(HGDIOBJ);
  BOOL(WINAPI* deleteDC)(HDC);
  int(WINAPI* getDeviceCaps)(HDC, int);
};
SplashFunctions g_user;

template <typename Function>
bool lookUp(const wchar_t* dll, const char* name, Function* function) {
  *function = castProcAddress<Function>(findSystemFunction(dll, name));
  return *function != nullptr;
}

bool lookUpSplashFunctions() {
  SplashFunctions& f = g_user;
  const wchar_t* user = L"user32.dll";
  const wchar_t* gdi = L"gdi32.dll";
  lookUp(user, "SetThreadDpiAwarenessContext", &f.setThreadDpiAwarenessContext);
  lookUp(user, "GetDpiForWindow", &f.getDpiForWindow);
  return lookUp(user, "RegisterClassExW", &f.registerClassEx) && lookUp(user, "CreateWindowExW", &f.createWindowEx) &&
         lookUp(user, "DefWindowProcW", &f.defWindowProc) && lookUp(user, "DestroyWindow", &f.destroyWindow) &&
         lookUp(user, "ShowWindow", &f.showWindow) && lookUp(user, "UpdateLayeredWindow", &f.updateLayeredWindow) &&
         lookUp(user, "GetCursorPos", &f.getCursorPos) && lookUp(user, "MonitorFromPoint", &f.monitorFromPoint) &&
         lookUp(user, "GetMonitorInfoW", &f.getMonitorInfo) && lookUp(user, "GetDC", &f.getDC) &&
         lookUp(user, "ReleaseDC", &f.releaseDC) && lookUp(user, "PeekMessageW", &f.peekMessage) &&
         lookUp(user, "DispatchMessageW", &f.dispatchMessage) &&
         lookUp(user, "MsgWaitForMultipleObjects", &f.msgWaitForMultipleObjects) &&
         lookUp(user, "EnumWindows", &f.enumWindows) && lookUp(user, "IsWindowVisible", &f.isWindowVisible) &&
         lookUp(user, "GetWindowThreadProcessId", &f.getWindowThreadProcessId) &&
         lookUp(gdi, "CreateCompatibleDC", &f.createCompatibleDC) && lookUp(gdi, "CreateDIBSection", &f.createDIBSection) &&
         lookUp(gdi, "SelectObject", &f.selectObject) && lookUp(gdi, "DeleteObject", &f.deleteObject) &&
         lookUp(gdi, "DeleteDC", &f.deleteDC) && lookUp(gdi, "GetDeviceCaps", &f.getDeviceCaps);
}

constexpr wchar_t kWindowClass[] = L"BraxelOnefileSplash";

// Set by the window procedure when the user clicks the splash: it goes at once, so that it
// can never stand in the way.
bool g_clicked = false;
HWND g_window = nullptr;

LRESULT CALLBACK splashWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEACTIVATE:
      // A click never takes activation (and with it the focus) from the application.
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      g_clicked = true;
      return 0;
  }
  return g_user.defWindowProc(window, message, wParam, lParam);
}

// The process id of the child (or the program of --run) once it runs, else 0. The child is
// the job's only other process: its own children leave the job (child/child_job.h).
DWORD g_childProcessId = 0;

BOOL CALLBACK findApplicationWindow(HWND window, LPARAM found) {
  if (window == g_window || !g_user.isWindowVisible(window)) return TRUE;
  DWORD processId = 0;
  g_user.getWindowThreadProcessId(window, &processId);
  // This process's own windows count too: a start from the cache runs the application here
  // (and a per-run parent has no visible window but the splash).
  if (processId == GetCurrentProcessId() || (processId != 0 && processId == g_childProcessId)) {
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
  }
  return TRUE;
}

bool applicationHasWindow() {
  if (g_childProcessId == 0) {
    HANDLE child = g_launchState.childProcess;
    if (child != nullptr) g_childProcessId = GetProcessId(child);
  }
  bool found = false;
  g_user.enumWindows(findApplicationWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

bool splashFileIsGone() {
  if (GetFileAttributesW(g_splashFile) != INVALID_FILE_ATTRIBUTES) return false;
  DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The scale of the monitor the window stands on, in dots per inch (96 is 100 %).
UINT monitorDpi(HWND window) {
  UINT dpi = g_user.getDpiForWindow != nullptr ? g_user.getDpiForWindow(window) : 0;
  if (dpi == 0) {
    HDC screen = g_user.getDC(nullptr);
    dpi = screen != nullptr ? static_cast<UINT>(g_user.getDeviceCaps(screen, LOGPIXELSX)) : 96;
    if (screen != nullptr) g_user.releaseDC(nullptr, screen);
  }
  return dpi == 0 ? 96 : dpi;
}

// Draws pixels into the layered window at its place: one 32-bit top-down DIB section, given to
// UpdateLayeredWindow with per-pixel alpha. False when a GDI call fails.
bool drawSplash(HWND window, const SplashPixels& pixels, POINT position) {
  HDC screen = g_user.getDC(nullptr);
  if (screen == nullptr) return false;
  HDC memory = g_user.createCompatibleDC(screen);
  BITMAPINFO info;
  ZeroMemory(&info, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(pixels.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(pixels.height);  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = memory != nullptr ? g_user.createDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool drawn = false;
  if (bitmap != nullptr && bits != nullptr) {
    CopyMemory(bits, pixels.bytes, static_cast<SIZE_T>(uint64_t{pixels.width} * pixels.height * 4));
    HGDIOBJ previous = g_user.selectObject(memory, bitmap);
    SIZE size = {static_cast<LONG>(pixels.width), static_cast<LONG>(pixels.height)};
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255 /* the image's own alpha only */, AC_SRC_ALPHA};
    drawn = g_user.updateLayeredWindow(window, screen, &position, &size, memory, &origin, 0, &blend, ULW_ALPHA) != FALSE;
    g_user.selectObject(memory, previous);
  }
  if (bitmap != nullptr) g_user.deleteObject(bitmap);
  if (memory != nullptr) g_user.deleteDC(memory);
  g_user.releaseDC(nullptr, screen);
  return drawn;
}

// Makes the window on the cursor's monitor, scales the image to that monitor's scale (and
// within its work area) and shows it without activating it. False when any step fails.
bool createSplashWindow(const SplashPixels& image) {
  // This thread alone becomes aware of each monitor's scale, so the system never stretches
  // the window (a second, blurring scale): the image is scaled once, here.
  if (g_user.setThreadDpiAwarenessContext != nullptr &&
      g_user.setThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) == nullptr) {
    g_user.setThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
  WNDCLASSEXW windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = splashWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (g_user.registerClassEx(&windowClass) == 0) return false;

  POINT cursor = {0, 0};
  g_user.getCursorPos(&cursor);
  MONITORINFO monitor;
  ZeroMemory(&monitor, sizeof monitor);
  monitor.cbSize = sizeof monitor;
  if (!g_user.getMonitorInfo(g_user.monitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor)) return false;
  const RECT& area = monitor.rcWork;
  const LONG areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  if (areaWidth <= 0 || areaHeight <= 0) return false;

  // Layered (per-pixel alpha), topmost, a tool window (no taskbar button) that is never
  // activated; made on the monitor first, so that its scale is that monitor's.
  g_window = g_user.createWindowEx(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kWindowClass,
                                   L"", WS_POPUP, area.left + areaWidth / 2, area.top + areaHeight / 2, 1, 1,
                                   nullptr /* top-level */, nullptr /* no menu */, windowClass.hInstance, nullptr);
  if (g_window == nullptr) return false;
  uint64_t dpi = monitorDpi(g_window);
  uint64_t width = (uint64_t{image.width} * dpi + 48) / 96, height = (uint64_t{image.height} * dpi + 48) / 96;
  // Never larger than the work area: kept in proportion, within it.
  if (width > static_cast<uint64_t>(areaWidth)) {
    height = height * static_cast<uint64_t>(areaWidth) / width;
    width = static_cast<uint64_t>(areaWidth);
  }
  if (height > static_cast<uint64_t>(areaHeight)) {
    width = width * static_cast<uint64_t>(areaHeight) / height;
    height = static_cast<uint64_t>(areaHeight);
  }
  if (width == 0) width = 1;
  if (height == 0) height = 1;
  SplashPixels scaled;
  if (!scaleSplashPixels(image, static_cast<uint32_t>(width), static_cast<uint32_t>(height), &scaled)) return false;
  POINT position = {area.left + static_cast<LONG>((static_cast<uint64_t>(areaWidth) - width) / 2),
                    area.top + static_cast<LONG>((static_cast<uint64_t>(areaHeight) - height) / 2)};
  bool drawn = drawSplash(g_window, scaled, position);
  freeSplashPixels(&scaled);
  if (!drawn) return false;
  g_user.showWindow(g_window, SW_SHOWNOACTIVATE);
  return true;
}

// Shows the splash until one of the reasons for it to go, then destroys it.
void runSplashWindow() {
  SplashPixels image;
  if (!lookUpSplashFunctions() || !decodeSplashPixels(&image)) return;
  // A run that ended while the image was decoded shows nothing.
  bool shown = WaitForSingleObject(g_runOver, 0) == WAIT_TIMEOUT && createSplashWindow(image);
  freeSplashPixels(&image);
  if (shown) {
    const ULONGLONG end = GetTickCount64() + uint64_t{g_timeoutSeconds} * 1000;
    for (;;) {
      DWORD woken = g_user.msgWaitForMultipleObjects(1, &g_runOver, FALSE, kSplashPollMilliseconds, QS_ALLINPUT);
      if (woken == WAIT_OBJECT_0) break;
      MSG message;
      while (g_user.peekMessage(&message, nullptr /* every window of this thread */, 0, 0, PM_REMOVE)) {
        g_user.dispatchMessage(&message);
      }
      if (g_clicked || GetTickCount64() >= end || splashFileIsGone() || applicationHasWindow()) break;
    }
  }
  if (g_window != nullptr) g_user.destroyWindow(g_window);
  g_window = nullptr;
}

void splashWork() {
  // Extraction over within the delay: nothing shows, and nothing more loads.
  HANDLE waits[2] = {g_extractionOver, g_runOver};
  if (WaitForMultipleObjects(2, waits, FALSE /* either */, kSplashDelayMilliseconds) == WAIT_TIMEOUT) {
    runSplashWindow();
  }
  SetEvent(g_windowDone);
}

void removeSplashFile() {
  if (g_splashFile[0] != L'\0') DeleteFileW(g_splashFile);
}

}  // namespace

void splashExtractionStarting() {
  // A launcher started inside a run (its child, the program of --run, anything they start)
  // leaves the splash to that run.
  if (GetEnvironmentVariableW(L"" BRAXEL_SPLASH_FILE_VARIABLE, nullptr, 0) != 0 || g_runOver != nullptr) return;
  g_timeoutSeconds = splashTimeoutSeconds();
  if (g_timeoutSeconds == 0) return;
  // Beside the run's directory and marker, so that what a run killed from outside leaves of
  // it goes with them; created new, as the directory's name is this run's own.
  uint64_t length = wcslen(g_launchState.extractionDirectory);
  uint64_t suffix = sizeof(BRAXEL_SPLASH_FILE_SUFFIX) - 1;
  if (length + suffix + 1 > sizeof g_splashFile / sizeof g_splashFile[0]) return;
  wmemcpy(g_splashFile, g_launchState.extractionDirectory, length);
  wmemcpy(g_splashFile + length, L"" BRAXEL_SPLASH_FILE_SUFFIX, suffix + 1);
  HANDLE file = CreateFileW(g_splashFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    g_splashFile[0] = L'\0';
    return;
  }
  CloseHandle(file);
  g_extractionOver = CreateEventW(nullptr, TRUE /* manual reset */, FALSE, nullptr);
  g_runOver = CreateEventW(nullptr, TRUE /* manual reset */, FALSE, nullptr);
  g_windowDone = CreateEventW(nullptr, TRUE /* manual reset */, FALSE, nullptr);
  if (g_extractionOver == nullptr || g_runOver == nullptr || g_windowDone == nullptr ||
      !startLauncherThread(splashWork)) {
    DeleteFileW(g_splashFile);
    g_windowDone = nullptr;
    return;
  }
  setEnvironmentValue(BRAXEL_SPLASH_FILE_VARIABLE, g_splashFile);
  // A start from the cache ends when its application returns, without splashRunOver.
  atexit(removeSplashFile);
}

void splashExtractionOver() {
  if (g_extractionOver != nullptr) SetEvent(g_extractionOver);
}

void splashRunOver() {
  if (g_windowDone == nullptr) return;
  SetEvent(g_runOver);
  WaitForSingleObject(g_windowDone, kSplashEndWaitMilliseconds);
  removeSplashFile();
}
