#include "launcher/session_window.h"

#include "child/console_handler.h"
#include "child/directory_removal.h"
#include "launcher/launch_state.h"
#include "platform/system_function.h"
#include "platform/launcher_threads.h"

namespace {

using RegisterClassFunction = ATOM(WINAPI*)(const WNDCLASSW*);
using CreateWindowFunction = HWND(WINAPI*)(DWORD, const wchar_t*, const wchar_t*, DWORD, int, int, int, int,
                                           HWND, HMENU, HINSTANCE, void*);
using GetMessageFunction = BOOL(WINAPI*)(MSG*, HWND, UINT, UINT);
using DispatchMessageFunction = LRESULT(WINAPI*)(const MSG*);
using DefWindowProcFunction = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using BlockReasonFunction = BOOL(WINAPI*)(HWND, const wchar_t*);

constexpr wchar_t kWindowClass[] = L"BraxelOnefileSession";

// Looked up once by the window's thread before its window exists; read by the window procedure.
DefWindowProcFunction g_defaultWindowProcedure = nullptr;
BlockReasonFunction g_blockReasonCreate = nullptr;

// What a log-off or shutdown console event does, with the session's shorter grace, up to the
// end of the process with the event's code, whatever became of the child. Once the window
// procedure returns, the session may end the process at any moment (under Wine 8, wineboot
// terminates it with exit code 0), so the end is not left to the main path.
[[noreturn]] void endRunForSessionEnd() {
  beginStopForEvent(kSessionEndChildGraceMilliseconds);
  finishEventThatEndsRun();
  endRunAfterConsoleEvent();
}

LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) {
    // Never refuse: the window only asks for the time to clean up, and says why.
    if (g_blockReasonCreate != nullptr) {
      g_blockReasonCreate(window, L"Removing the application's temporary files");
    }
    return TRUE;
  }
  if (message == WM_ENDSESSION) {
    if (wParam) {
      endRunForSessionEnd();
    }
    return 0;
  }
  return g_defaultWindowProcedure(window, message, wParam, lParam);
}

// Set, under g_windowStartGate, once the child has ended: the window is no longer wanted.
// The gate is held while the window is being made, so the parent never ends while this thread
// is loading user32: a window not made yet is never made, one being made is finished first.
SRWLOCK g_windowStartGate = SRWLOCK_INIT;
bool g_runEnding = false;

GetMessageFunction g_getMessage = nullptr;
DispatchMessageFunction g_dispatchMessage = nullptr;

// Loads user32, registers the class and makes the hidden window. False when any step fails.
bool createSessionWindow() {
  RegisterClassFunction registerClass =
      castProcAddress<RegisterClassFunction>(findSystemFunction(L"user32.dll", "RegisterClassW"));
  CreateWindowFunction createWindow =
      castProcAddress<CreateWindowFunction>(findSystemFunction(L"user32.dll", "CreateWindowExW"));
  g_getMessage = castProcAddress<GetMessageFunction>(findSystemFunction(L"user32.dll", "GetMessageW"));
  g_dispatchMessage =
      castProcAddress<DispatchMessageFunction>(findSystemFunction(L"user32.dll", "DispatchMessageW"));
  g_defaultWindowProcedure =
      castProcAddress<DefWindowProcFunction>(findSystemFunction(L"user32.dll", "DefWindowProcW"));
  // Windows Vista and later; without it the window still cleans up, it just names no reason.
  g_blockReasonCreate =
      castProcAddress<BlockReasonFunction>(findSystemFunction(L"user32.dll", "ShutdownBlockReasonCreate"));
  if (registerClass == nullptr || createWindow == nullptr || g_getMessage == nullptr || g_dispatchMessage == nullptr ||
      g_defaultWindowProcedure == nullptr) {
    return false;
  }
  WNDCLASSW windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.lpfnWndProc = sessionWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (registerClass(&windowClass) == 0) {
    return false;
  }
  // Top-level (no parent: a message-only window would hear nothing of the session) and never
  // shown: no WS_VISIBLE.
  HWND window = createWindow(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr /* top-level */,
                             nullptr /* no menu */, windowClass.hInstance, nullptr);
  return window != nullptr;
}

void sessionWindowWork() {
  Sleep(kSessionWindowDelayMilliseconds);
  AcquireSRWLockExclusive(&g_windowStartGate);
  bool created = !g_runEnding && createSessionWindow();
  ReleaseSRWLockExclusive(&g_windowStartGate);
  if (created) {
    MSG message;
    while (g_getMessage(&message, nullptr /* every window of this thread */, 0, 0) > 0) {
      g_dispatchMessage(&message);
    }
  }
}

}  // namespace

void startSessionWindow() {
  // A thread that cannot be had leaves the run without the window, as a failed window does.
  (void)startLauncherThread(sessionWindowWork);
}

void endSessionWindowStart() {
  AcquireSRWLockExclusive(&g_windowStartGate);
  g_runEnding = true;
  ReleaseSRWLockExclusive(&g_windowStartGate);
}
