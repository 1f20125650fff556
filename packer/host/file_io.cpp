// What file_io.h does the same on every host: closing with the system's report.
#include "packer/host/file_io.h"

#include <cerrno>
#include <cstring>

PackResult closeFile(UniqueFd* file) {
  if (closeDescriptor(file->release()) != 0) return systemError(std::strerror(errno));
  return std::nullopt;
}
