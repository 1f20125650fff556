// What 'list' shows of a 'pack --run' launcher: the records of its program field
// (spec/program_field.h), read back from the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/pack_failure.h"

struct ProgramFieldRecord {
  char16_t kind = 0;  // kProgramRecord, kArgumentRecord, kSetVariableRecord or kPrependVariableRecord
  std::u16string text;
};

// Reads the program field of the launcher image of size bytes at image, looking for its marker
// outside the attached data (attachedOffset, attachedSize). No field, or an empty one (a main
// module's launcher, or one of an earlier braxel-pack), gives no records; a field whose records
// do not end inside it is refused.
PackResult readProgramField(const uint8_t* image, uint64_t size, uint64_t attachedOffset, uint64_t attachedSize,
                            std::vector<ProgramFieldRecord>* records);

// One line of 'list' for record: "runs NAME", "argument TEXT", "variable NAME=VALUE" or
// "prepended NAME=VALUE", its text as printableEntryName shows a name.
std::string programFieldLine(const ProgramFieldRecord& record);
