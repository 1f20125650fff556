// pack --splash and link --splash: the image reader decodes every PNG colour type and bit
// depth, each filter and deflate block kind, and the BMP layouts it takes, to the same pixels;
// the executable stores them premultiplied as the launcher draws them and 'list' says so; a
// bad image or option is refused, with one exact message, before anything is written.
#include <gtest/gtest.h>

#include <zstd.h>

#include <functional>

#include "attached/byte_order.h"
#include "packer/image/image_reader.h"
#include "packer/pe/pe_headers.h"
#include "packer/pe/resource_reader.h"
#include "spec/splash_format.h"
#include "tests/support/image_files.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"

namespace fs = std::filesystem;

namespace {

// The sample of channel c of pixel (x, y) in an image of depth bits a sample.
uint32_t sampleOf(uint32_t x, uint32_t y, uint32_t c, uint8_t depth) {
  uint32_t value = x * 37 + y * 11 + c * 5 + x * y;
  return depth == 16 ? (value * 257) & 0xFFFF : value & ((1u << depth) - 1);
}

uint8_t eightBits(uint32_t sample, uint8_t depth) {
  return static_cast<uint8_t>(depth == 16 ? sample >> 8 : depth == 8 ? sample : sample * 255 / ((1u << depth) - 1));
}

// A PNG of the pattern above, and the straight RGBA pixels it stands for.
struct PatternImage {
  PngSpec spec;
  std::vector<uint8_t> rgba;
};

PatternImage patternPng(uint8_t colourType, uint8_t depth, uint32_t width, uint32_t height, bool transparency) {
  PatternImage image;
  PngSpec& spec = image.spec;
  spec.width = width;
  spec.height = height;
  spec.colourType = colourType;
  spec.depth = depth;
  const uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  const uint32_t paletteSize = colourType == 3 ? (1u << depth) : 0;
  for (uint32_t i = 0; i < paletteSize; i++) {
    spec.palette += std::string{static_cast<char>(i * 3), static_cast<char>(i * 5 + 1), static_cast<char>(255 - i)};
  }
  // tRNS: the alpha of the first palette entries; for grey and RGB the key of pixel (0, 0).
  if (transparency && colourType == 3) {
    for (uint32_t i = 0; i < paletteSize && i < 5; i++) spec.transparency.push_back(static_cast<char>(i * 60));
  } else if (transparency) {
    for (uint32_t c = 0; c < channels; c++) {
      uint32_t key = sampleOf(0, 0, c, depth);
      spec.transparency += std::string{static_cast<char>(key >> 8), static_cast<char>(key & 0xFF)};
    }
  }
  for (uint32_t y = 0; y < height; y++) {
    std::string row((uint64_t{width} * channels * depth + 7) / 8, '\0');
    for (uint32_t x = 0; x < width; x++) {
      std::vector<uint32_t> samples;
      for (uint32_t c = 0; c < channels; c++) {
        uint32_t sample = sampleOf(x, y, c, depth);
        uint64_t index = uint64_t{x} * channels + c;
        if (depth == 16) {
          row[2 * index] = static_cast<char>(sample >> 8);
          row[2 * index + 1] = static_cast<char>(sample & 0xFF);
        } else if (depth == 8) {
          row[index] = static_cast<char>(sample);
        } else {
          uint64_t bit = index * depth;
          row[bit / 8] = static_cast<char>(static_cast<uint8_t>(row[bit / 8]) | sample << (8 - depth - bit % 8));
        }
        samples.push_back(sample);
      }
      uint8_t pixel[4] = {0, 0, 0, 255};
      bool keyed = !spec.transparency.empty() && colourType != 3;
      for (uint32_t c = 0; c < channels; c++) keyed = keyed && samples[c] == sampleOf(0, 0, c, depth);
      switch (colourType) {
        case 0: pixel[0] = pixel[1] = pixel[2] = eightBits(samples[0], depth); break;
        case 2: for (int c = 0; c < 3; c++) pixel[c] = eightBits(samples[c], depth); break;
        case 3:
          pixel[0] = static_cast<uint8_t>(spec.palette[3 * samples[0]]);
          pixel[1] = static_cast<uint8_t>(spec.palette[3 * samples[0] + 1]);
          pixel[2] = static_cast<uint8_t>(spec.palette[3 * samples[0] + 2]);
          if (samples[0] < spec.transparency.size()) pixel[3] = static_cast<uint8_t>(spec.transparency[samples[0]]);
          break;
        case 4:
          pixel[0] = pixel[1] = pixel[2] = eightBits(samples[0], depth);
          pixel[3] = eightBits(samples[1], depth);
          break;
        case 6: for (int c = 0; c < 4; c++) pixel[c] = eightBits(samples[c], depth); break;
      }
      if (keyed) pixel[3] = 0;
      image.rgba.insert(image.rgba.end(), pixel, pixel + 4);
    }
    spec.rows.push_back(row);
  }
  return image;
}

TEST(PackerSplashTest, EveryPngColourTypeDepthFilterAndBlockKindDecodesToItsPixels) {
  const struct {
    uint8_t colourType, depth;
    bool transparency;
    int zlibLevel;
    uint32_t idatChunkSize;
  } cases[] = {
      {0, 1, false, 6, 0},  {0, 2, false, 0, 0},  {0, 4, true, 9, 0},   {0, 8, true, 1, 7},  {0, 16, true, 6, 0},
      {2, 8, false, 9, 0},  {2, 8, true, 0, 0},   {2, 16, true, 6, 11}, {3, 1, false, 6, 0}, {3, 2, true, 9, 0},
      {3, 4, true, 1, 0},   {3, 8, true, 6, 3},   {4, 8, false, 9, 0},  {4, 16, false, 0, 0}, {6, 8, false, 6, 0},
      {6, 8, false, 0, 5},  {6, 16, false, 9, 0},
  };
  for (const auto& c : cases) {
    for (int firstFilter = 0; firstFilter < 5; firstFilter++) {
      SCOPED_TRACE("colour type " + std::to_string(c.colourType) + ", depth " + std::to_string(c.depth) +
                   ", filters from " + std::to_string(firstFilter) + ", zlib level " + std::to_string(c.zlibLevel));
      PatternImage image = patternPng(c.colourType, c.depth, 13, 7, c.transparency);
      image.spec.zlibLevel = c.zlibLevel;
      image.spec.firstFilter = firstFilter;
      image.spec.idatChunkSize = c.idatChunkSize;
      RgbaImage decoded;
      ASSERT_EQ(readImage(pngFile(image.spec), kMaxSplashSide, &decoded), "");
      EXPECT_EQ(decoded.width, 13u);
      EXPECT_EQ(decoded.height, 7u);
      EXPECT_EQ(decoded.pixels, image.rgba);
    }
  }
}

TEST(PackerSplashTest, ImagesAtTheSizeBoundAreRead) {
  // N - 1 and N on each side (N + 1 is refused below); a large flat image makes long matches.
  for (uint32_t side : {kMaxSplashSide - 1, kMaxSplashSide}) {
    for (bool wide : {true, false}) {
      SCOPED_TRACE(std::to_string(side) + (wide ? " wide" : " high"));
      std::vector<uint8_t> rgba(uint64_t{side} * 4, 200);
      uint32_t width = wide ? side : 1, height = wide ? 1 : side;
      RgbaImage decoded;
      ASSERT_EQ(readImage(rgbaPng(width, height, rgba), kMaxSplashSide, &decoded), "");
      EXPECT_EQ(decoded.pixels, rgba);
    }
  }
}

std::vector<uint8_t> smallRgba(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      rgba.insert(rgba.end(), {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 70), 90,
                               static_cast<uint8_t>(x == 0 ? 0 : x == 1 ? 128 : 255)});
    }
  }
  return rgba;
}

TEST(PackerSplashTest, BmpLayoutsDecodeToTheirPixels) {
  const uint32_t width = 5, height = 3;  // rows of 15 bytes at 24 bits: padding on every row
  std::vector<uint8_t> rgba = smallRgba(width, height);
  std::vector<uint8_t> opaque = rgba;
  for (size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  std::vector<uint8_t> transparent = rgba;
  for (size_t i = 3; i < transparent.size(); i += 4) transparent[i] = 0;
  const struct {
    const char* what;
    BmpSpec spec;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"24 bits, bottom-up", {width, height, 24, 0, false, 0, rgba}, opaque},
      {"24 bits, top-down", {width, height, 24, 0, true, 0, rgba}, opaque},
      {"32 bits BI_RGB with alpha", {width, height, 32, 0, false, 0, rgba}, rgba},
      {"32 bits BI_RGB, top-down", {width, height, 32, 0, true, 0, rgba}, rgba},
      // The fourth bytes all zero: an opaque image that kept no alpha, as Windows draws it.
      {"32 bits BI_RGB without alpha", {width, height, 32, 0, false, 0, transparent}, opaque},
      {"32 bits BI_BITFIELDS with an alpha mask", {width, height, 32, 3, false, 0xFF000000u, rgba}, rgba},
      {"32 bits BI_BITFIELDS without an alpha mask", {width, height, 32, 3, true, 0, rgba}, opaque},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RgbaImage decoded;
    ASSERT_EQ(readImage(bmpFile(c.spec), kMaxSplashSide, &decoded), "");
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
    EXPECT_EQ(decoded.pixels, c.expected);
  }
}

// The stored splash of an executable: the resource's bytes.
std::string storedSplashOf(const fs::path& executable) {
  std::string image = readFileBytes(executable);
  std::string stored;
  EXPECT_FALSE(readNumberedResource(ImageBytes(reinterpret_cast<const uint8_t*>(image.data()), image.size()),
                                    kSplashResourceType, kSplashResourceId, UINT32_MAX, &stored));
  return stored;
}

std::string listOf(const fs::path& executable) {
  ProcessResult listed = runBraxelPack({"list", executable.string()});
  EXPECT_EQ(listed.exitCode, 0) << listed.standardError;
  return listed.standardOutput;
}

fs::path writeApp(const fs::path& directory) {
  fs::path app = directory / "app";
  writeTreeFile(app, "main.dll", readFileBytes(windowsBuildDirectory() / "fixtures" / "probe_main.dll"));
  writeTreeFile(app, "data.txt", "some data");
  return app;
}

TEST(PackerSplashTest, TheExecutableStoresPremultipliedRowsThatListShows) {
  fs::path directory = makeTestDirectory("packer_splash_stored");
  fs::path app = writeApp(directory);
  const uint32_t width = 5, height = 3;
  std::vector<uint8_t> rgba = smallRgba(width, height);
  writeFileBytes(directory / "splash.png", rgbaPng(width, height, rgba));
  writeFileBytes(directory / "splash.bmp", bmpFile({width, height, 32, 3, true, 0xFF000000u, rgba}));
  auto pack = [&](const std::string& output, std::vector<std::string> more) {
    std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll", "-o", (directory / output).string(), "-q"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    ProcessResult packed = runBraxelPack(arguments);
    EXPECT_EQ(packed.exitCode, 0) << packed.standardError;
    EXPECT_EQ(packed.standardError, "");
  };
  pack("plain.exe", {});
  pack("png.exe", {"--splash", (directory / "splash.png").string(), "--splash-timeout", "7"});
  pack("bmp.exe", {"--splash", (directory / "splash.bmp").string(), "--splash-timeout", "7"});

  std::string stored = storedSplashOf(directory / "png.exe");
  ASSERT_GT(stored.size(), kSplashHeaderSize);
  EXPECT_EQ(stored.substr(0, 8), std::string(kSplashMagic, 8));
  EXPECT_EQ(readLittleEndian32(stored.data() + kSplashWidthOffset), width);
  EXPECT_EQ(readLittleEndian32(stored.data() + kSplashHeightOffset), height);
  EXPECT_EQ(readLittleEndian32(stored.data() + kSplashTimeoutOffset), 7u);
  EXPECT_EQ(readLittleEndian32(stored.data() + 20), 0u);
  EXPECT_EQ(readLittleEndian64(stored.data() + kSplashFrameSizeOffset), stored.size() - kSplashHeaderSize);
  std::string pixels(width * height * 4, '\0');
  size_t decoded = ZSTD_decompress(pixels.data(), pixels.size(), stored.data() + kSplashHeaderSize,
                                   stored.size() - kSplashHeaderSize);
  ASSERT_EQ(decoded, pixels.size());
  std::string expected;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    uint32_t alpha = rgba[i + 3];
    for (int c : {2, 1, 0}) expected.push_back(static_cast<char>((rgba[i + c] * alpha + 127) / 255));
    expected.push_back(static_cast<char>(alpha));
  }
  EXPECT_EQ(pixels, expected);
  // The same pixels from a BMP: the same stored bytes.
  EXPECT_EQ(storedSplashOf(directory / "bmp.exe"), stored);
  EXPECT_EQ(storedSplashOf(directory / "plain.exe"), "");

  std::string line = "splash: 5 x 3 pixels, " + std::to_string(stored.size()) + " bytes stored, shown for at most 7 s\n";
  EXPECT_NE(listOf(directory / "png.exe").find(line), std::string::npos) << listOf(directory / "png.exe");
  EXPECT_EQ(listOf(directory / "plain.exe").find("splash:"), std::string::npos);
  for (const char* name : {"png.exe", "plain.exe"}) {
    ProcessResult verified = runBraxelPack({"verify", (directory / name).string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput << verified.standardError;
  }
  // Without --splash-timeout the default; link --splash from write's data is pack --splash.
  pack("default.exe", {"--splash", (directory / "splash.png").string()});
  EXPECT_NE(listOf(directory / "default.exe").find("shown for at most 30 s\n"), std::string::npos);
  ProcessResult written = runBraxelPack({"write", app.string(), "--main", "main.dll", "-o",
                                         (directory / "data.bin").string(), "-q"});
  ASSERT_EQ(written.exitCode, 0) << written.standardError;
  ProcessResult linked = runBraxelPack({"link", (directory / "data.bin").string(), "-o",
                                        (directory / "linked.exe").string(), "-q", "--splash",
                                        (directory / "splash.png").string(), "--splash-timeout", "7"});
  ASSERT_EQ(linked.exitCode, 0) << linked.standardError;
  EXPECT_EQ(readFileBytes(directory / "linked.exe"), readFileBytes(directory / "png.exe"));
}

// A valid PNG's bytes with the chunk of the given type replaced by body (its CRC made anew).
std::string withChunk(const PngSpec& spec, const std::string& type, const std::string& body) {
  std::string file = pngSignature() + pngChunk("IHDR", type == "IHDR" ? body : pngHeaderBody(spec));
  file += pngChunk("IDAT", type == "IDAT" ? body : pngPixelStream(spec));
  return file + pngChunk("IEND", "");
}

TEST(PackerSplashTest, BadImagesAndOptionsAreRefusedBeforeAnythingIsWritten) {
  fs::path directory = makeTestDirectory("packer_splash_refusals");
  fs::path app = writeApp(directory);
  PatternImage pattern = patternPng(6, 8, 13, 7, false);
  const PngSpec& spec = pattern.spec;
  const std::string good = pngFile(spec);
  const std::string stream = pngPixelStream(spec);
  std::string badAdler = stream;
  badAdler.back() = static_cast<char>(badAdler.back() ^ 1);
  std::string badCrc = good;
  badCrc[good.find("IDAT") + 10] ^= 0x40;
  PngSpec interlaced = spec;
  interlaced.interlace = 1;
  PngSpec tooWide = patternPng(6, 8, kMaxSplashSide + 1, 1, false).spec;
  PngSpec tooHigh = patternPng(0, 1, 1, kMaxSplashSide + 1, false).spec;
  PngSpec noPixels = spec;
  noPixels.width = 0;
  PngSpec undefinedType = spec;
  undefinedType.colourType = 5;
  PngSpec badDepth = spec;
  badDepth.colourType = 2;
  badDepth.depth = 4;
  std::vector<uint8_t> rgba = smallRgba(5, 3);
  std::string bmp8 = bmpFile({5, 3, 24, 0, false, 0, rgba});
  writeLittleEndian16(bmp8.data() + 28, 8);
  std::string bmpRle = bmpFile({5, 3, 24, 0, false, 0, rgba});
  writeLittleEndian32(bmpRle.data() + 30, 1);
  std::string bmpShort = bmpFile({5, 3, 32, 0, false, 0, rgba});
  bmpShort.resize(bmpShort.size() - 1);

  const struct {
    const char* what;
    std::string bytes;  // the image file's contents
    std::string fault;  // what the message says of it
  } images[] = {
      {"truncated PNG", good.substr(0, good.size() - 30), "ends early (it is truncated)"},
      {"PNG signature alone", pngSignature(), "ends early (it is truncated)"},
      {"bad CRC", badCrc, "has a bad CRC in its IDAT chunk (the file is damaged)"},
      {"bad Adler-32 sum", withChunk(spec, "IDAT", badAdler), "has pixel data that has a wrong Adler-32 sum"},
      {"unknown block type", withChunk(spec, "IDAT", std::string("\x78\x9c\x07\0\0\0\0\0", 8)),
       "has pixel data that has a block of an unknown type"},
      {"stream too short", withChunk(spec, "IDAT", stream.substr(0, stream.size() / 2) + stream.substr(stream.size() - 4)),
       "has pixel data that ends early"},
      {"no IDAT", pngSignature() + pngChunk("IHDR", pngHeaderBody(spec)) + pngChunk("IEND", ""),
       "has no pixel data (no IDAT chunk)"},
      {"interlaced", pngFile(interlaced), "is interlaced; save it without interlacing (Adam7) to use it as a splash"},
      {"too wide", pngFile(tooWide), "is 2049 x 1 pixels; a splash may be at most 2048 x 2048"},
      {"too high", pngFile(tooHigh), "is 1 x 2049 pixels; a splash may be at most 2048 x 2048"},
      {"no pixels", withChunk(spec, "IHDR", pngHeaderBody(noPixels)), "has no pixels (0 x 7)"},
      {"undefined colour type", withChunk(spec, "IHDR", pngHeaderBody(undefinedType)),
       "has colour type 5, which PNG does not define"},
      {"depth not allowed", withChunk(spec, "IHDR", pngHeaderBody(badDepth)),
       "has bit depth 4 with colour type 2, which PNG does not allow"},
      {"not an image", "hello, world\n", "is not a PNG or BMP image"},
      {"empty file", "", "is not a PNG or BMP image"},
      {"JPEG", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "is a JPEG, GIF, WebP or icon file; a splash must be a PNG or BMP image"},
      {"8-bit BMP", bmp8, "has 8 bits a pixel; a BMP splash must have 24 or 32 (save it as a 24- or 32-bit BMP, or as PNG)"},
      {"RLE BMP", bmpRle, "is compressed (RLE, JPEG or PNG inside a BMP); save it as an uncompressed 24- or 32-bit BMP"},
      {"truncated BMP", bmpShort, "ends early (its pixels lie past the end of the file)"},
  };
  for (const auto& c : images) {
    SCOPED_TRACE(c.what);
    fs::path image = directory / "image.file";
    writeFileBytes(image, c.bytes);
    expectRefusedWithoutOutput(directory, {"pack", app.string(), "--main", "main.dll", "--splash", image.string()},
                               {"braxel-pack: the splash image '" + image.string() + "' " + c.fault + "\n"});
  }

  fs::path png = directory / "good.png";
  writeFileBytes(png, good);
  fs::path huge = directory / "huge.bmp";
  writeFileBytes(huge, "BM");
  fs::resize_file(huge, kMaxSplashFileSize + 1);
  const std::string usage = "; run 'braxel-pack pack --help' for the options\n";
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string message;
  } options[] = {
      {"missing file", {"--splash", (directory / "missing.png").string()},
       "braxel-pack: the splash image '" + (directory / "missing.png").string() + "' is not a file\n"},
      {"a directory", {"--splash", directory.string()},
       "braxel-pack: the splash image '" + directory.string() + "' is not a file\n"},
      {"file too large", {"--splash", huge.string()},
       "braxel-pack: the splash image '" + huge.string() + "' holds more than " + std::to_string(kMaxSplashFileSize) +
           " bytes, more than a splash of at most 2048 x 2048 pixels needs\n"},
      {"timeout 0", {"--splash", png.string(), "--splash-timeout", "0"},
       "braxel-pack: pack: --splash-timeout takes a whole number from 1 to 3600, not '0' (seconds)" + usage},
      {"timeout 3601", {"--splash", png.string(), "--splash-timeout", "3601"},
       "braxel-pack: pack: --splash-timeout takes a whole number from 1 to 3600, not '3601' (seconds)" + usage},
      {"timeout not a number", {"--splash", png.string(), "--splash-timeout", "soon"},
       "braxel-pack: pack: --splash-timeout takes a whole number from 1 to 3600, not 'soon' (seconds)" + usage},
      {"timeout without a splash", {"--splash-timeout", "5"}, "braxel-pack: --splash-timeout needs --splash\n"},
      {"console launcher", {"--splash", png.string(), "--subsystem", "console"},
       "braxel-pack: --splash is for a launcher of the windows subsystem; a console launcher shows no splash "
       "(leave out --splash or --subsystem console)\n"},
      {"toolchain link", {"--splash", png.string(), "--linker", "toolchain"},
       "braxel-pack: --splash needs the launcher template; leave out --linker toolchain\n"},
  };
  for (const auto& c : options) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> arguments = {"pack", app.string(), "--main", "main.dll"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    expectRefusedWithoutOutput(directory, arguments, {c.message});
  }
}

}  // namespace
