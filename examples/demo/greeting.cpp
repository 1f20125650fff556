// A DLL that the demo's main module imports at load time. It lies beside the main module in
// the application, so the launcher's child finds it through the module's own directory.
#include <windows.h>

extern "C" const wchar_t* demoGreeting() {
  return L"Hello from demo_greeting.dll, a DLL that the main module depends on.";
}
