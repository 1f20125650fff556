// The attached data of a launcher template: an empty placeholder in the section ".braxel",
// laid out as braxel-pack writes it into every executable (the data's length in 8 bytes,
// little-endian, 8 zero bytes, then the data). braxel-pack replaces the whole section, so the
// template itself carries nothing to unpack.
//
// Written as assembly because the launcher reads the data through two symbols whose distance
// is fixed (the data starts 16 bytes after the length), which C++ cannot promise; "dr" makes
// the section initialized, read-only data, as in the object braxel-pack links itself.
asm(".section .braxel,\"dr\"\n"
    ".balign 16\n"
    ".globl braxelAttachedDataSize\n"
    "braxelAttachedDataSize:\n"
    "  .quad 0\n"
    "  .quad 0\n"
    ".globl braxelAttachedData\n"
    "braxelAttachedData:\n");
