// Tells whether a top-level window of a class exists:
//   window_probe CLASS
// Exit code 0 when one does, 1 when none does, 2 on a wrong call. The session-end test asks
// it for the launcher's hidden session window before it ends the session, since the parent
// makes that window a moment after its child has started.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    return 2;
  }
  return FindWindowW(argv[1], nullptr /* any title */) != nullptr ? 0 : 1;
}
