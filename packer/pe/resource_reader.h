// Reading the resources of another image back: a program's (or a DLL's) first icon group, as
// the bytes of an .ico file, and its version information. braxel-pack gives a launcher the
// face of the program it runs (pack --run) or of the image --icon names. The writer of the
// same structures is resource_section.h.
//
// Every offset and length read from the image is checked against the image first, in 64-bit
// arithmetic; a damaged or hostile image gives a description, never a read outside it, and
// the walk is bounded however its directories point at each other.
#pragma once

#include <string>

#include "packer/pack_failure.h"
#include "packer/pe/pe_headers.h"
#include "packer/pe/version_info.h"

// What an image's resources offer a launcher.
struct ImageResources {
  std::string iconFile;     // the first icon group and its icons as an .ico file; empty: none
  std::string versionInfo;  // the first VS_VERSIONINFO block; empty: none
};

// Reads the resource directory of the 64-bit image: the first icon group (in directory order,
// named ones first, its first language) with the icons it names, and the first version block.
// Refuses with what is wrong, in words that follow the image's name ("has a damaged resource
// directory"), and an icon group whose icon file would take more than maxIconFileSize bytes.
PackResult readImageResources(const ImageBytes& image, uint64_t maxIconFileSize, ImageResources* resources);

// The data of the resource of type and numbered id (its first language) in the 64-bit image,
// into *data; empty when the image has none, or when it is larger than limit. Refuses a
// damaged resource directory as readImageResources does.
PackResult readNumberedResource(const ImageBytes& image, uint32_t type, uint32_t id, uint64_t limit, std::string* data);

// The version information of a VS_VERSIONINFO block: the numbers of its fixed part and the
// strings of its first string table that a launcher's block carries (productName,
// productVersion, fileVersion, company, description, copyright), empty ones left out. False
// when the block is damaged. The texts are as the block holds them, unchecked.
bool readVersionInfoBlock(const std::string& block, VersionInfo* version);
