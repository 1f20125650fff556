// Fuzzes 'braxel-pack extract' on an arbitrary file: whatever the input, nothing is written
// outside the target directory, also when links in the target directory point outside it.
#include <cstddef>
#include <cstdint>

#include "fuzz/extract_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Half of the inputs meet planted links, the other half an empty directory.
  extractAndCheck(data, size, size % 2 == 1);
  return 0;
}
