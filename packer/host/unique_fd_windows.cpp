// The Windows side of unique_fd.h: the C runtime's _close, after the path remembered for the
// descriptor is forgotten (first, so that no other open can get the number in between). Only
// Win32-specific code.
#include "packer/host/unique_fd.h"

#include <io.h>

#include "packer/host/win32_support.h"

int closeDescriptor(int fd) {
  forgetPath(fd);
  return _close(fd);
}
