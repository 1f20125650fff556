// packer/executable/manifest_check: what a manifest given with --manifest must be. The XML
// forms a real manifest uses are taken, each rule's boundary is a row, and a problem is named
// at the line of the element that has it. (packer_resources_test runs braxel-pack over bad
// manifests and checks the whole message.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packer/executable/manifest_check.h"
#include "tests/support/launcher_builder.h"

namespace fs = std::filesystem;

namespace {

const std::string kRootStart = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">";
const std::string kSmallest = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";

// body inside the root element, which starts on line 1.
std::string inRoot(const std::string& body) { return kRootStart + body + "</assembly>\n"; }

std::string withIdentityVersion(const std::string& version) {
  return inRoot("\n<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" "
                "version=\"" + version + "\"/></dependentAssembly></dependency>\n");
}

TEST(ManifestCheckTest, TheFormsOfRealManifestsAreTaken) {
  const struct {
    const char* title;
    std::string text;
  } cases[] = {
      {"the smallest: a root that closes itself", kSmallest},
      {"a byte-order mark", "\xEF\xBB\xBF" + kSmallest},
      {"a byte-order mark, then the declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kSmallest},
      {"the declaration in lower case", "<?xml version='1.0' encoding='utf-8' standalone='yes'?>" + kSmallest},
      {"a prefixed root",
       "<asmv1:assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" "
       "manifestVersion=\"1.0\"></asmv1:assembly>"},
      {"single quotes and spaces around '='",
       "<assembly xmlns = 'urn:schemas-microsoft-com:asm.v1'\n\tmanifestVersion='1.0' />"},
      {"references and CDATA in text",
       inRoot("<description>a &lt; b &amp;&gt; &quot;&apos; &#233; &#x1F600; &#123456; <![CDATA[<raw> & ]]></description>")},
      {"comments and instructions before, inside and after the root",
       "<!-- before -->\n" + inRoot("<!-- inside --><?instruction x?>") + "<!-- after -->\n"},
      {"every execution level and uiAccess value",
       inRoot("<requestedExecutionLevel level=\"asInvoker\"/><requestedExecutionLevel level=\"requireAdministrator\" "
              "uiAccess=\"true\"/><requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>")},
      {"a GUID in upper case", inRoot("<supportedOS Id=\"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}\"/>")},
      {"values with white space around them",
       inRoot("<longPathAware>\n  true\n</longPathAware><dpiAware> false </dpiAware>")},
      {"every dpiAware value",
       inRoot("<dpiAware>true</dpiAware><dpiAware>false</dpiAware><dpiAware>true/pm</dpiAware>"
              "<dpiAware>per monitor</dpiAware>")},
      {"the highest version part", withIdentityVersion("65535.65535.0.0")},
      {"elements Windows does not read, with any values", inRoot("<other level=\"anything\">text</other>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    PackResult checked = checkManifestText(c.text);
    EXPECT_FALSE(checked) << checked->message;
  }
}

TEST(ManifestCheckTest, EachRuleRefusesWithWhatIsWrongAndWhere) {
  const struct {
    const char* title;
    std::string text;
    std::string problem;
  } cases[] = {
      {"nothing at all", "", "it holds no root element"},
      {"only a comment", "<!-- a comment -->\n", "it holds no root element"},
      {"a document type declaration", "<!DOCTYPE assembly>\n" + kSmallest,
       "it holds a document type declaration, which Windows does not read (line 1)"},
      {"the declaration after a line break", "\n<?xml version=\"1.0\"?>" + kSmallest,
       "the XML declaration must come first (line 2)"},
      {"a comment not closed", kSmallest + "\n<!-- open", "a comment is not closed (line 2)"},
      {"an instruction not closed", kSmallest + "\n\n<?open", "a processing instruction is not closed (line 3)"},
      {"text after the root", kSmallest + " trailing", "it holds text outside the root element (line 1)"},
      {"two roots", kSmallest + "\n" + kSmallest, "it has more than one root element (line 2)"},
      {"CDATA outside the root", "<![CDATA[x]]>" + kSmallest, "a CDATA section is misplaced or not closed (line 1)"},
      {"a '<' that starts no tag", inRoot("\na < b"), "a '<' does not start a tag (line 2)"},
      {"a tag not closed", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"", "the tag <assembly> is not closed (line 1)"},
      {"a closing tag with nothing open", kSmallest + "\n</assembly>", "</assembly> does not close the open element (line 2)"},
      {"a '<' in an attribute", inRoot("\n<x a=\"1 < 2\"/>"), "the attribute a of <x> holds '<' or an unknown entity (line 2)"},
      {"an attribute without a value", inRoot("\n<x a/>"), "the tag <x> has a malformed attribute (line 2)"},
      {"a numeric reference of seven digits", inRoot("\n&#1234567;"), "it holds an unknown entity reference (line 1)"},
      {"an '&' that starts no reference", inRoot("\n<x>a & b</x>"), "it holds an unknown entity reference (line 2)"},
      {"a hex reference without digits", inRoot("<x>&#x;</x>"), "it holds an unknown entity reference (line 1)"},
      {"manifest version 2.0",
       "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"2.0\"/>",
       "its root must be <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"> (line 1)"},
      {"an execution level without its level", inRoot("\n<requestedExecutionLevel uiAccess=\"true\"/>"),
       "requestedExecutionLevel needs level=\"asInvoker\", \"highestAvailable\" or \"requireAdministrator\" (line 2)"},
      {"a GUID with a letter that is no hex digit", inRoot("\n<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9g}\"/>"),
       "supportedOS needs an Id that is a GUID in braces (line 2)"},
      {"a GUID without braces", inRoot("\n<supportedOS Id=\"8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\"/>"),
       "supportedOS needs an Id that is a GUID in braces (line 2)"},
      {"dpiAware of another value", inRoot("\n<dpiAware>yes</dpiAware>"),
       "dpiAware must hold true, false, true/pm or per monitor (line 2)"},
      {"a version part over 65535", withIdentityVersion("65536.0.0.0"),
       "assemblyIdentity needs type=\"win32\", a name and a version of four numbers (line 2)"},
      {"a version of five parts", withIdentityVersion("1.0.0.0.0"),
       "assemblyIdentity needs type=\"win32\", a name and a version of four numbers (line 2)"},
      {"a version with an empty part", withIdentityVersion("1..0.0"),
       "assemblyIdentity needs type=\"win32\", a name and a version of four numbers (line 2)"},
      // An element is checked when it closes, and named at the line where it starts.
      {"a problem named where its element starts",
       inRoot("\n<longPathAware>\nmaybe\n</longPathAware>"), "longPathAware must hold true or false (line 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    PackResult checked = checkManifestText(c.text);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->kind, PackFailure::Refused);
    EXPECT_EQ(checked->message, c.problem);
  }
}

// The file: at most kMaxManifestFileSize bytes, a file and not a directory, and its bytes
// handed back when they are sound.
TEST(ManifestCheckTest, TheFileIsReadUpToItsLimit) {
  fs::path directory = makeTestDirectory("manifest_check_file");
  const std::string comment = "<!--" + std::string(kMaxManifestFileSize - kSmallest.size() - 8, 'x') + "-->";
  const std::string largest = comment + kSmallest;
  ASSERT_EQ(largest.size(), kMaxManifestFileSize - 1);
  const struct {
    const char* title;
    std::string bytes;  // empty: no file of that name
    bool directory;
    std::string message;  // after the quoted path; empty: taken
  } cases[] = {
      {"one byte under the limit", largest, false, ""},
      {"at the limit", largest + "\n", false, ""},
      {"one byte over the limit", largest + "\n\n", false,
       " holds " + std::to_string(kMaxManifestFileSize + 1) + " bytes, more than the " +
           std::to_string(kMaxManifestFileSize) + " a manifest may take"},
      {"a directory", "", true, " is not a file; give --manifest an XML manifest"},
      {"no file", "", false, " is not a file; give --manifest an XML manifest"},
      {"not a manifest", "<html/>", false,
       " is not a usable application manifest: its root must be <assembly "
       "xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"> (line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    fs::path path = directory / "app.manifest";
    fs::remove_all(path);
    if (c.directory) fs::create_directory(path);
    if (!c.bytes.empty()) writeFileBytes(path, c.bytes);
    std::string text = "unchanged";
    PackResult result = checkManifestFile(path, &text);
    if (c.message.empty()) {
      EXPECT_FALSE(result) << result->message;
      EXPECT_TRUE(text == c.bytes) << "the bytes as read";
      continue;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, PackFailure::Refused);
    EXPECT_EQ(result->message, "'" + path.string() + "'" + c.message);
    EXPECT_EQ(text, "unchanged");
  }
}

}  // namespace
