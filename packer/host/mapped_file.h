// A file's contents mapped read-only into memory, for the commands that read a launcher or
// attached data back.
#pragma once

#include <cstdint>
#include <filesystem>

#include "packer/pack_failure.h"

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Refuses what is not a regular file; a failed call is a system error. The messages do
  // not name the file: the caller puts its name first.
  PackResult open(const std::filesystem::path& path);
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool mapped_ = false;
};
