// Signing a packed executable: the attached data lies inside the image, so an Authenticode
// signature made after packing covers it and nothing has to be cut off or put back. A signed
// executable still runs, osslsigncode accepts it, 'list' and 'verify' say it is signed, and a
// signed executable changed afterwards is reported by both.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/byte_fields.h"
#include "tests/support/launcher_builder.h"
#include "tests/support/packer_fixtures.h"
#include "tests/support/wine_process.h"

namespace fs = std::filesystem;

namespace {

// The certificate table of a PE32+ image: data directory 4, a file offset and a size.
std::pair<uint32_t, uint32_t> certificateTable(const std::string& image) {
  uint64_t entry = read32(image, 0x3C) + 24 + 112 + 4 * 8;
  return {read32(image, entry), read32(image, entry + 4)};
}

// A throw-away code-signing certificate and its key, made for this test.
void makeCertificate(const fs::path& directory) {
  ProcessResult made = runHostProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                       (directory / "key.pem").string(), "-out", (directory / "cert.pem").string(),
                                       "-subj", "/CN=Braxel Onefile test signer", "-days", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.standardError;
}

ProcessResult osslsigncodeVerify(const fs::path& directory, const fs::path& executable) {
  return runHostProgram({"osslsigncode", "verify", "-CAfile", (directory / "cert.pem").string(), "-in",
                         executable.string()});
}

}  // namespace

TEST(PackerSigningTest, SignedExecutableRunsAndIsReportedAsSigned) {
  fs::path directory = makeTestDirectory("packer_signing");
  makeCertificate(directory);
  fs::path app = directory / "app";
  fs::create_directories(app);
  fs::copy_file(buildFixtureImage(directory, FixtureImage::MainDll), app / "main.dll");
  writeTreeFile(app, "data/readme.txt", "signed\n");
  fs::path packed = directory / "app.exe", signedExecutable = directory / "signed.exe";
  ProcessResult pack = runBraxelPack({"pack", app.string(), "--main", "main.dll", "-o", packed.string(), "-q"});
  ASSERT_EQ(pack.exitCode, 0) << pack.standardError;
  ProcessResult sign = runHostProgram({"osslsigncode", "sign", "-certs", (directory / "cert.pem").string(), "-key",
                                       (directory / "key.pem").string(), "-n", "Braxel test", "-in", packed.string(),
                                       "-out", signedExecutable.string()});
  ASSERT_EQ(sign.exitCode, 0) << sign.standardOutput << sign.standardError;

  ProcessResult verified = osslsigncodeVerify(directory, signedExecutable);
  EXPECT_EQ(verified.exitCode, 0) << verified.standardOutput << verified.standardError;
  std::string image = readFileBytes(signedExecutable);
  auto [tableOffset, tableSize] = certificateTable(image);
  ASSERT_NE(tableSize, 0u);
  const std::string signedText = "; signed (Authenticode, " + std::to_string(tableSize) + " bytes of certificates)";
  for (const char* command : {"list", "verify"}) {
    SCOPED_TRACE(command);
    // verify compares the image with its own digest, which signing leaves valid, and with the
    // digest the signature holds.
    const std::string expected = std::string(command) == "list"
                                     ? signedText + "\n"
                                     : "; image digest matches" + signedText + ", its digest matches the image\n";
    ProcessResult result = runBraxelPack({command, signedExecutable.string()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    std::string firstLine = result.standardOutput.substr(0, result.standardOutput.find('\n') + 1);
    EXPECT_GE(firstLine.size(), expected.size());
    EXPECT_EQ(firstLine.substr(firstLine.size() - expected.size()), expected) << firstLine;
    ProcessResult unsignedResult = runBraxelPack({command, packed.string()});
    EXPECT_EQ(unsignedResult.standardOutput.find("signed"), std::string::npos) << unsignedResult.standardOutput;
  }
  // The fixture's entry point returns its argument count (the program's name included) plus 2.
  ProcessResult run = runUnderWine(signedExecutable, {"a"});
  EXPECT_EQ(run.exitCode, 4) << run.standardOutput << run.standardError;

  // Changed after signing: a byte in the image outside the attached data (where only the
  // signature notices), a byte of the signature, the file cut short and extended.
  uint64_t padding = tableOffset - 1;  // the last page of .reloc is zero padding
  const struct {
    const char* title;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"a byte of the image", std::string(image).replace(padding, 1, "\x01"),
       "the image's checksum does not match its bytes (the file was changed after signing)"},
      {"a byte of the signature", std::string(image).replace(tableOffset + tableSize - 20, 1, "\x5A"),
       "the image's checksum does not match its bytes (the file was changed after signing)"},
      {"cut short", image.substr(0, image.size() - 8), "its certificate table does not end the file (a cut or extended copy)"},
      {"extended", image + std::string(8, '\0'), "its certificate table does not end the file (a cut or extended copy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::path damaged = directory / "damaged.exe";
    writeFileBytes(damaged, c.bytes);
    EXPECT_NE(osslsigncodeVerify(directory, damaged).exitCode, 0);
    for (const char* command : {"list", "verify"}) {
      ProcessResult result = runBraxelPack({command, damaged.string()});
      EXPECT_EQ(result.exitCode, 1) << command;
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError, "braxel-pack: '" + damaged.string() +
                                          "': is a signed executable whose signature is damaged: " + c.expected + "\n")
          << command;
    }
  }

  // Changed after signing so that the checksum still matches: two 16-bit words of the DOS stub
  // swapped, and a byte of the code raised while a later word of zeros is lowered by as much.
  // Only the image's digests see these: verify and extract refuse them, list still lists.
  std::string swapped = image;
  std::swap_ranges(swapped.begin() + 0x40, swapped.begin() + 0x42, swapped.begin() + 0x42);
  ASSERT_NE(swapped, image);
  std::string compensated = image;
  // In .text, the first section: a byte that can rise and a byte two further on that can fall
  // without a carry, so that the 16-bit sum stays.
  uint64_t code = 0x1000 + 0x800;
  while (static_cast<uint8_t>(image[code]) == 0xFF || static_cast<uint8_t>(image[code + 2]) == 0) code += 2;
  compensated[code] = static_cast<char>(compensated[code] + 1);
  compensated[code + 2] = static_cast<char>(compensated[code + 2] - 1);
  for (const std::string& changed : {swapped, compensated}) {
    fs::path damaged = directory / "compensated.exe";
    writeFileBytes(damaged, changed);
    EXPECT_NE(osslsigncodeVerify(directory, damaged).exitCode, 0);
    EXPECT_EQ(runBraxelPack({"list", damaged.string()}).exitCode, 0);
    ProcessResult result = runBraxelPack({"verify", damaged.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "braxel-pack: '" + damaged.string() +
                                        "': is a signed executable whose bytes do not match its signature (the file "
                                        "was changed after signing)\n");
    fs::path target = directory / "not_extracted";
    ProcessResult extract = runBraxelPack({"extract", damaged.string(), target.string()});
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_FALSE(fs::exists(target));
  }
}
