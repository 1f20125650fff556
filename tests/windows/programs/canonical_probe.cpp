// Calls one path canonicalisation operation on a path with a given capacity and prints the
// result, so that tests can watch the bounds that end the process.
//   canonical_probe resolve|shorten|canonical CAPACITY PATH
// The path sits in a buffer of at least CAPACITY characters; when it has CAPACITY characters
// or more, its terminator lies beyond the capacity the operation is given.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include "platform/path_canonicalization.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 100;
  unsigned long capacity = wcstoul(argv[2], nullptr, 10);
  size_t length = wcslen(argv[3]);
  size_t size = capacity > length + 1 ? capacity : length + 1;
  wchar_t* path = static_cast<wchar_t*>(calloc(size, sizeof(wchar_t)));
  wmemcpy(path, argv[3], length + 1);
  if (wcscmp(argv[1], L"resolve") == 0) {
    resolveFinalPathOrAbort(path, capacity);
  } else if (wcscmp(argv[1], L"shorten") == 0) {
    shortenDirectoryPartOrAbort(path, capacity);
  } else if (wcscmp(argv[1], L"canonical") == 0) {
    canonicalizeExecutablePath(path, capacity);
  } else {
    return 100;
  }
  printf("%ls\n", path);
  return 0;
}
