// Fuzzes what 'braxel-pack list' and 'verify' read from an arbitrary file: locating the
// attached data in an executable, the header, the file table, the frame header, the whole
// stream and an executable's signature. Any input must give a result or a refusal, never a crash or a read out of bounds.
#include <cstddef>
#include <cstdint>

#include "fuzz/extract_check.h"
#include "packer/pe/image_signature.h"
#include "packer/inspect/stream_verify.h"
#include "packer/inspect/table_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InspectedData inspected;
  if (readAttachedTable(data, size, &inspected)) return 0;
  for (const InspectedEntry& entry : inspected.entries) printableEntryName(entry.name);
  // Both run whatever the other found: what is looked for here is a crash, not a refusal.
  FrameInfo frame;
  (void)readFrameInfo(data, inspected, &frame);
  (void)verifyAttachedData(data, inspected, kFuzzWindowLimit);
  if (inspected.location.executable) {
    ImageSignature signature;
    (void)readImageSignature(data, size, &signature);
  }
  return 0;
}
