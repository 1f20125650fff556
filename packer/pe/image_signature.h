// The Authenticode signature of a launcher executable, as 'list' and 'verify' report it. A
// signer appends a certificate table to the image and points the security data directory at
// it (by file offset: the table is not loaded); the attached data stays where it is, inside
// the signed part of the image, so a signed executable still carries and runs it.
#pragma once

#include <cstdint>
#include <string>

#include "packer/pack_failure.h"

struct ImageSignature {
  bool present = false;
  uint64_t offset = 0;  // where the certificate table starts in the file
  uint64_t size = 0;    // its length in bytes
};

// Reads the security directory of the PE image file[0, fileSize), which the caller has found
// to be an executable. Without a signature, returns empty and leaves present false. With one,
// checks what a damaged or cut copy breaks: the table lies at a multiple of 8 behind every
// section and ends the file, its WIN_CERTIFICATE entries (length, revision 2.0, PKCS#7 signed
// data) fill it exactly, and the image's checksum, which the signer sets, still matches. Every
// offset is checked before use. Refuses a damaged signature with what is wrong, in words for
// the user that follow the file's name.
PackResult readImageSignature(const uint8_t* file, uint64_t fileSize, ImageSignature* signature);

// "signed (Authenticode, N bytes of certificates)", for the inspecting commands' output.
std::string signatureDescription(const ImageSignature& signature);
