#include "packer/inspect/program_field_reader.h"

#include <optional>
#include <string_view>

#include "attached/byte_order.h"
#include "packer/pe/marked_field.h"
#include "spec/program_field.h"

PackResult readProgramField(const uint8_t* image, uint64_t size, uint64_t attachedOffset, uint64_t attachedSize,
                            std::vector<ProgramFieldRecord>* records) {
  records->clear();
  std::string_view bytes(reinterpret_cast<const char*>(image), size);
  std::optional<size_t> field = findMarkedField(bytes, BRAXEL_PROGRAM_FIELD_MARKER, kProgramFieldMarkerSize,
                                                kProgramFieldCapacity * 2, attachedOffset, attachedSize);
  if (!field) return std::nullopt;
  auto unit = [&](uint64_t index) { return static_cast<char16_t>(readLittleEndian16(image + *field + 2 * index)); };
  uint64_t at = 0;
  while (at < kProgramFieldCapacity && unit(at) != u'\0') {
    ProgramFieldRecord record;
    record.kind = unit(at++);
    while (at < kProgramFieldCapacity && unit(at) != u'\0') record.text.push_back(unit(at++));
    if (at >= kProgramFieldCapacity) break;
    at++;
    records->push_back(std::move(record));
  }
  if (at >= kProgramFieldCapacity || (!records->empty() && records->front().kind != kProgramRecord)) {
    return refused("its field for the program to run (--run) is damaged");
  }
  return std::nullopt;
}

std::string programFieldLine(const ProgramFieldRecord& record) {
  const char* label = record.kind == kProgramRecord        ? "runs "
                      : record.kind == kArgumentRecord     ? "argument "
                      : record.kind == kSetVariableRecord  ? "variable "
                      : record.kind == kPrependVariableRecord ? "prepended "
                                                             : "unknown ";
  return label + printableEntryName(record.text);
}
