// The Linux side of unique_fd.h: close.
#include "packer/host/unique_fd.h"

#include <unistd.h>

int closeDescriptor(int fd) { return close(fd); }
