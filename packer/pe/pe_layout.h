// The layout of the PE images and COFF objects that braxel-pack reads and writes: where each
// header and field lies, the values it compares fields with, and the ".braxel" section that
// carries the attached data. Every offset of a field is counted from the start of its header.
// pe_headers.h reads and writes these fields; nothing else spells an offset out.
#pragma once

#include <cstdint>

// The DOS header at the start of every image: "MZ", and at 0x3C the file offset of the PE
// signature (e_lfanew).
inline constexpr uint64_t kDosHeaderSize = 64;
inline constexpr uint64_t kPeOffsetField = 0x3C;
inline constexpr uint64_t kPeSignatureSize = 4;  // "PE\0\0", right before the COFF file header

// The COFF file header (IMAGE_FILE_HEADER), in images after the PE signature and at the start
// of objects.
inline constexpr uint64_t kCoffHeaderSize = 20;
inline constexpr uint64_t kCoffMachine = 0;                // 2 bytes
inline constexpr uint64_t kCoffNumberOfSections = 2;       // 2 bytes
inline constexpr uint64_t kCoffTimeDateStamp = 4;          // 4 bytes
inline constexpr uint64_t kCoffPointerToSymbolTable = 8;   // 4 bytes
inline constexpr uint64_t kCoffNumberOfSymbols = 12;       // 4 bytes
inline constexpr uint64_t kCoffSizeOfOptionalHeader = 16;  // 2 bytes
inline constexpr uint64_t kCoffCharacteristics = 18;       // 2 bytes

inline constexpr uint16_t kMachineX8664 = 0x8664;
inline constexpr uint16_t kFileExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE: linked
inline constexpr uint16_t kFileDll = 0x2000;              // IMAGE_FILE_DLL

// The optional header of a 64-bit image (IMAGE_OPTIONAL_HEADER64), right after the COFF file
// header: its fields up to the data directories, then the directories, 8 bytes each.
inline constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
inline constexpr uint64_t kOptionalMagic = 0;                  // 2 bytes
inline constexpr uint64_t kOptionalSizeOfInitializedData = 8;  // 4 bytes
inline constexpr uint64_t kOptionalSectionAlignment = 32;      // 4 bytes
inline constexpr uint64_t kOptionalFileAlignment = 36;         // 4 bytes
inline constexpr uint64_t kOptionalSizeOfImage = 56;           // 4 bytes
inline constexpr uint64_t kOptionalSizeOfHeaders = 60;         // 4 bytes
inline constexpr uint64_t kOptionalCheckSum = 64;              // 4 bytes
inline constexpr uint64_t kOptionalSubsystem = 68;             // 2 bytes
inline constexpr uint64_t kOptionalNumberOfRvaAndSizes = 108;  // 4 bytes
inline constexpr uint64_t kOptionalDataDirectories = 112;      // the first directory
inline constexpr uint64_t kDataDirectorySize = 8;              // address (4 bytes), size (4 bytes)
inline constexpr uint32_t kDataDirectoryCount = 16;            // what linkers write, the most there are

inline constexpr uint16_t kSubsystemWindowsGui = 2;  // IMAGE_SUBSYSTEM_WINDOWS_GUI
inline constexpr uint16_t kSubsystemConsole = 3;     // IMAGE_SUBSYSTEM_WINDOWS_CUI

// The data directories braxel-pack reads or writes, by index.
inline constexpr uint32_t kExportDirectory = 0;
inline constexpr uint32_t kResourceDirectory = 2;
inline constexpr uint32_t kSecurityDirectory = 4;  // by file offset, not address: the certificate table
inline constexpr uint32_t kRelocationDirectory = 5;

// A section header (IMAGE_SECTION_HEADER); the table of them follows the optional header in
// images and the COFF file header in objects.
inline constexpr uint64_t kSectionHeaderSize = 40;
inline constexpr uint64_t kSectionName = 0;                   // 8 bytes, padded with zeros
inline constexpr uint64_t kSectionNameSize = 8;
inline constexpr uint64_t kSectionVirtualSize = 8;            // 4 bytes
inline constexpr uint64_t kSectionVirtualAddress = 12;        // 4 bytes
inline constexpr uint64_t kSectionSizeOfRawData = 16;         // 4 bytes
inline constexpr uint64_t kSectionPointerToRawData = 20;      // 4 bytes; relocations and line numbers follow
inline constexpr uint64_t kSectionCharacteristics = 36;       // 4 bytes

inline constexpr uint32_t kSectionInitializedData = 0x00000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA
inline constexpr uint32_t kSectionAlign16Bytes = 0x00500000;     // IMAGE_SCN_ALIGN_16BYTES (objects)
inline constexpr uint32_t kSectionExecute = 0x20000000;          // IMAGE_SCN_MEM_EXECUTE
inline constexpr uint32_t kSectionRead = 0x40000000;             // IMAGE_SCN_MEM_READ
inline constexpr uint32_t kSectionWrite = 0x80000000;            // IMAGE_SCN_MEM_WRITE

// The export directory (IMAGE_EXPORT_DIRECTORY).
inline constexpr uint64_t kExportDirectorySize = 40;
inline constexpr uint64_t kExportOrdinalBase = 16;         // 4 bytes
inline constexpr uint64_t kExportNumberOfFunctions = 20;   // 4 bytes
inline constexpr uint64_t kExportAddressOfFunctions = 28;  // 4 bytes: a table of 4-byte addresses

// A base relocation block: the page's address (4 bytes) and the block's size (4 bytes), then
// its entries.
inline constexpr uint64_t kRelocationBlockHeaderSize = 8;

// An entry of the certificate table (WIN_CERTIFICATE): its length (4 bytes), revision (2
// bytes) and type (2 bytes), then the certificate; each entry starts at a multiple of 8.
inline constexpr uint64_t kCertificateHeaderSize = 8;
inline constexpr uint64_t kCertificateRevision = 4;
inline constexpr uint64_t kCertificateType = 6;
inline constexpr uint64_t kCertificateAlignment = 8;
inline constexpr uint16_t kCertificateRevision2 = 0x0200;   // WIN_CERT_REVISION_2_0
inline constexpr uint16_t kCertificateTypePkcs7 = 0x0002;   // WIN_CERT_TYPE_PKCS_SIGNED_DATA

// The section that holds the attached data, in the object the toolchain links and in every
// executable. It starts with the data's length (8 bytes, little-endian), 8 zero bytes, then the
// data itself.
inline constexpr char kAttachedSectionName[] = ".braxel";
inline constexpr uint64_t kAttachedSectionDataOffset = 16;

// The largest attached data we put into an executable: a PE image is limited to 4 GiB of
// address space by its 32-bit sizes, and the Windows loader refuses images near 2 GiB.
inline constexpr uint64_t kMaxAttachedDataInImage = 0x7C000000;  // 1,984 MiB
