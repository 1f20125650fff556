// Attached data for extraction tests on the Windows side, where no zstd compressor is built:
// frames written by hand (FrameBuilder) wrapped by the packer's encoder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "attached/attached_encoder.h"
#include "tests/support/zstd_frame.h"

// Attached data of records over stream, encoded as braxel-pack writes it.
std::string attachedDataOf(const std::vector<TableRecord>& records, std::string_view stream);

// Bytes that differ from position to position, so that a slice taken from the wrong place shows.
std::string patternBytes(size_t size, uint32_t seed);

// The last part of the path of the file that handle is open on (empty when it cannot be read):
// how a replaced chunk writer tells the files apart.
std::wstring fileNameOf(HANDLE file);

std::string readWholeFile(const std::filesystem::path& path);
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Puts the extraction state of g_launchState back to a process start: empty registry, no
// extraction directory created, no marker (one an earlier extraction made is deleted),
// WriteFile as the chunk writer.
void resetExtractionState();

// Points g_launchState at data (which must outlive the use), validates its header, sets the
// extraction directory and creates the decompression state, as a parent run does before
// extractFilesOrAbort.
void prepareExtraction(const std::string& data, const std::filesystem::path& extractionDirectory);

// The file table entries of the attached data that prepareExtraction pointed g_launchState at,
// in table order, up to the one marked last.
std::vector<FileTableEntry> tableEntries();
