// Keeps Wine's desktop open for as long as it runs:
//   desktop_holder
// Wine 8 starts its desktop process (explorer.exe /desktop) for the first program that uses a
// window, and that process inherits the program's standard error; it ends again a moment after
// the last program that used the desktop. A launcher's parent makes a hidden window for log-off
// and shutdown, so without this a test's launcher could start the desktop process, which would
// then hold that test's output pipe open and make the test wait for it until its time-out.
// scripts/test and scripts/soak start this first, with no pipes of theirs, and end it at the end.
#include <windows.h>

int wmain() {
  GetDesktopWindow();  // starts the desktop process when there is none
  Sleep(INFINITE);
  return 0;
}
