// 'pack --run': the records of the program to run (encodeProgramField) written into the
// launcher's program field (spec/program_field.h).
#pragma once

#include <filesystem>
#include <string>

#include "packer/pack_failure.h"

// Writes records into the program field of the launcher image in *image. Refuses an image
// without exactly one such field, or one whose field is not empty.
PackResult writeProgramField(std::string* image, const std::u16string& records);

// The same for the image in the file at path (a launcher that the toolchain linked).
PackResult writeProgramFieldIntoFile(const std::filesystem::path& path, const std::u16string& records);
