// Keeps a file open the way another program on the user's machine might while a launcher
// removes its extraction directory: read access, no delete sharing.
//   reliability_holder EVENT FILE MS
//     opens FILE, signals the named event EVENT, keeps the file open for MS milliseconds.
//     Exit code 0, or 1 when the file cannot be opened.
#include <windows.h>

#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 100;
  HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ /* no delete sharing */, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE /* not inheritable */, argv[1]);
  if (opened != nullptr) {
    SetEvent(opened);
    CloseHandle(opened);
  }
  Sleep(wcstoul(argv[3], nullptr, 10));
  CloseHandle(file);
  return 0;
}
