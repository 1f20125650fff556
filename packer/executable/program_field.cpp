#include "packer/executable/program_field.h"

#include <fstream>
#include <iterator>

#include "packer/pe/marked_field.h"
#include "spec/program_field.h"

PackResult writeProgramField(std::string* image, const std::u16string& records) {
  return writeMarkedField(image, BRAXEL_PROGRAM_FIELD_MARKER, kProgramFieldMarkerSize, kProgramFieldCapacity, records,
                          "--run");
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
