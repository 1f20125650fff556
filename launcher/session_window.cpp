#include "launcher/session_window.h"

#include "child/console_handler.h"
#include "child/directory_removal.h"
#include "launcher/launch_state.h"
#include "platform/system_function.h"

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

// What a console event does, with the session's shorter grace.
void endSessionCleanup() {
  LaunchState& state = g_launchState;
  InterlockedExchange(&state.stopRequested, 1);
  AcquireSRWLockExclusive(&state.stopGate);
  ReleaseSRWLockExclusive(&state.stopGate);
  stopChildProcess(kSessionEndChildGraceMilliseconds);
  if (state.cleanupEnabled) {
    removeExtractionDirectory();
  }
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
      endSessionCleanup();
    }
    return 0;
  }
  return g_defaultWindowProcedure(window, message, wParam, lParam);
}

DWORD WINAPI sessionWindowThread(void*) {
  Sleep(kSessionWindowDelayMilliseconds);
  RegisterClassFunction registerClass =
      castProcAddress<RegisterClassFunction>(findSystemFunction(L"user32.dll", "RegisterClassW"));
  CreateWindowFunction createWindow =
      castProcAddress<CreateWindowFunction>(findSystemFunction(L"user32.dll", "CreateWindowExW"));
  GetMessageFunction getMessage = castProcAddress<GetMessageFunction>(findSystemFunction(L"user32.dll", "GetMessageW"));
  DispatchMessageFunction dispatchMessage =
      castProcAddress<DispatchMessageFunction>(findSystemFunction(L"user32.dll", "DispatchMessageW"));
  g_defaultWindowProcedure =
      castProcAddress<DefWindowProcFunction>(findSystemFunction(L"user32.dll", "DefWindowProcW"));
  // Windows Vista and later; without it the window still cleans up, it just names no reason.
  g_blockReasonCreate =
      castProcAddress<BlockReasonFunction>(findSystemFunction(L"user32.dll", "ShutdownBlockReasonCreate"));
  if (registerClass == nullptr || createWindow == nullptr || getMessage == nullptr || dispatchMessage == nullptr ||
      g_defaultWindowProcedure == nullptr) {
    return 0;
  }
  WNDCLASSW windowClass;
  ZeroMemory(&windowClass, sizeof windowClass);
  windowClass.lpfnWndProc = sessionWindowProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (registerClass(&windowClass) == 0) {
    return 0;
  }
  // Top-level (no parent: a message-only window would hear nothing of the session) and never
  // shown: no WS_VISIBLE.
  HWND window = createWindow(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr /* top-level */,
                             nullptr /* no menu */, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    return 0;
  }
  MSG message;
  while (getMessage(&message, nullptr /* every window of this thread */, 0, 0) > 0) {
    dispatchMessage(&message);
  }
  return 0;
}

}  // namespace

void startSessionWindow() {
  HANDLE thread = CreateThread(nullptr /* not inheritable */, 0 /* default stack */, sessionWindowThread, nullptr,
                               0 /* runs at once */, nullptr);
  if (thread != nullptr) {
    CloseHandle(thread);  // never waited for
  }
}
