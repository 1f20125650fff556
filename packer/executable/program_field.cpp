#include "packer/executable/program_field.h"

#include <fstream>
#include <iterator>

#include "attached/byte_order.h"
#include "packer/pe/marked_field.h"
#include "spec/program_field.h"

PackResult writeProgramField(std::string* image, const std::u16string& records) {
  size_t fieldSize = kProgramFieldCapacity * 2;
  std::optional<size_t> field = findMarkedField(*image, BRAXEL_PROGRAM_FIELD_MARKER, kProgramFieldMarkerSize, fieldSize);
  if (!field) {
    return refused("the launcher has no single field for --run; use a launcher template or library of this "
                   "version of braxel-pack");
  }
  if (records.size() > kProgramFieldCapacity || image->find_first_not_of('\0', *field) < *field + fieldSize) {
    return refused("the launcher's field for --run is not empty");
  }
  for (size_t i = 0; i < records.size(); i++) writeLittleEndian16(image->data() + *field + 2 * i, records[i]);
  return std::nullopt;
}

PackResult writeProgramFieldIntoFile(const std::filesystem::path& path, const std::u16string& records) {
  std::string image;
  {
    std::ifstream in(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in) return systemError("cannot read the linked " + inQuotes(path.string()));
  }
  if (PackResult failure = writeProgramField(&image, records)) return failure;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.flush();
  if (!out) return systemError("cannot write the program to run into " + inQuotes(path.string()));
  return std::nullopt;
}
