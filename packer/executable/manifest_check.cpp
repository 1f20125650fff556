#include "packer/executable/manifest_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "packer/utf.h"

namespace fs = std::filesystem;

namespace {

struct Element {
  std::string name;  // without a namespace prefix
  std::map<std::string, std::string> attributes;
  std::string text;  // the character data directly inside it
  size_t start = 0;  // where its tag starts in the document
};

bool isNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string localName(const std::string& name) {
  size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool isGuid(const std::string& text) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; i++) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool isFourPartVersion(const std::string& text) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t end = text.find('.', start);
    std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(part) > 65535) {
      return false;
    }
    parts++;
    if (end == std::string::npos) return parts == 4;
    start = end + 1;
  }
}

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Replaces the references in text by what they stand for; false for an unknown one.
bool expandReferences(const std::string& raw, std::string* text) {
  text->clear();
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '&') {
      *text += raw[i];
      continue;
    }
    size_t end = raw.find(';', i);
    if (end == std::string::npos) return false;
    std::string name = raw.substr(i + 1, end - i - 1);
    static const std::map<std::string, char> predefined = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    if (auto found = predefined.find(name); found != predefined.end()) {
      *text += found->second;
    } else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x';
      std::string digits = name.substr(hex ? 2 : 1);
      if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
          digits.size() > 6) {
        return false;
      }
      *text += '?';  // the character itself does not matter to the checks
    } else {
      return false;
    }
    i = end;
  }
  return true;
}

// What Windows requires of the elements it reads.
PackResult checkElement(const Element& element, bool root) {
  auto attribute = [&element](const char* name) -> const std::string* {
    auto found = element.attributes.find(name);
    return found == element.attributes.end() ? nullptr : &found->second;
  };
  if (root) {
    const std::string* ns = attribute("xmlns");
    const std::string* version = attribute("manifestVersion");
    if (element.name != "assembly" || !ns || *ns != "urn:schemas-microsoft-com:asm.v1" || !version ||
        *version != "1.0") {
      return refused("its root must be <assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">");
    }
  } else if (element.name == "requestedExecutionLevel") {
    const std::string* level = attribute("level");
    if (!level || (*level != "asInvoker" && *level != "highestAvailable" && *level != "requireAdministrator")) {
      return refused(
          "requestedExecutionLevel needs level=\"asInvoker\", \"highestAvailable\" or \"requireAdministrator\"");
    }
    const std::string* uiAccess = attribute("uiAccess");
    if (uiAccess && *uiAccess != "true" && *uiAccess != "false") {
      return refused("requestedExecutionLevel's uiAccess must be \"true\" or \"false\"");
    }
  } else if (element.name == "supportedOS") {
    const std::string* id = attribute("Id");
    if (!id || !isGuid(*id)) return refused("supportedOS needs an Id that is a GUID in braces");
  } else if (element.name == "longPathAware") {
    std::string value = trimmed(element.text);
    if (value != "true" && value != "false") return refused("longPathAware must hold true or false");
  } else if (element.name == "dpiAware") {
    std::string value = trimmed(element.text);
    if (value != "true" && value != "false" && value != "true/pm" && value != "per monitor") {
      return refused("dpiAware must hold true, false, true/pm or per monitor");
    }
  } else if (element.name == "assemblyIdentity") {
    const std::string* type = attribute("type");
    const std::string* name = attribute("name");
    const std::string* version = attribute("version");
    if (!type || *type != "win32" || !name || name->empty() || !version || !isFourPartVersion(*version)) {
      return refused("assemblyIdentity needs type=\"win32\", a name and a version of four numbers");
    }
  }
  return std::nullopt;
}

}  // namespace

PackResult checkManifestText(const std::string& input) {
  std::u16string ignored;
  if (!utf8ToUtf16(input, &ignored)) return refused("it is not UTF-8 text");
  std::string text = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? input.substr(3) : input;
  std::vector<Element> open;
  bool rootSeen = false, rootClosed = false;
  size_t i = 0;
  auto line = [&text](size_t at) { return " (line " + std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n')) + ")"; };
  while (i < text.size()) {
    if (text[i] != '<') {
      size_t end = text.find('<', i);
      if (end == std::string::npos) end = text.size();
      std::string raw = text.substr(i, end - i), value;
      if (!expandReferences(raw, &value)) return refused("it holds an unknown entity reference" + line(i));
      if (open.empty()) {
        if (!trimmed(value).empty()) return refused("it holds text outside the root element" + line(i));
      } else {
        open.back().text += value;
      }
      i = end;
      continue;
    }
    if (text.compare(i, 4, "<!--") == 0) {
      size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) return refused("a comment is not closed" + line(i));
      i = end + 3;
    } else if (text.compare(i, 2, "<?") == 0) {
      size_t end = text.find("?>", i + 2);
      if (end == std::string::npos) return refused("a processing instruction is not closed" + line(i));
      std::string instruction = text.substr(i + 2, end - i - 2);
      if (instruction.compare(0, 4, "xml ") == 0) {
        if (i != 0) return refused("the XML declaration must come first" + line(i));
        size_t encoding = instruction.find("encoding");
        if (encoding != std::string::npos) {
          std::string rest = instruction.substr(encoding);
          if (rest.find("UTF-8") == std::string::npos && rest.find("utf-8") == std::string::npos) {
            return refused("it declares an encoding other than UTF-8");
          }
        }
      }
      i = end + 2;
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      size_t end = text.find("]]>", i + 9);
      if (end == std::string::npos || open.empty()) {
        return refused("a CDATA section is misplaced or not closed" + line(i));
      }
      open.back().text += text.substr(i + 9, end - i - 9);
      i = end + 3;
    } else if (text.compare(i, 2, "<!") == 0) {
      return refused("it holds a document type declaration, which Windows does not read" + line(i));
    } else if (text.compare(i, 2, "</") == 0) {
      size_t end = text.find('>', i);
      if (end == std::string::npos) return refused("a closing tag is not closed" + line(i));
      std::string name = trimmed(text.substr(i + 2, end - i - 2));
      if (open.empty() || localName(name) != open.back().name) {
        return refused("</" + printableHostName(name) + "> does not close the open element" + line(i));
      }
      if (PackResult failure = checkElement(open.back(), open.size() == 1)) {
        return refused(failure->message + line(open.back().start));
      }
      open.pop_back();
      if (open.empty()) rootClosed = true;
      i = end + 1;
    } else {
      size_t at = i + 1;
      size_t nameEnd = at;
      while (nameEnd < text.size() && isNameCharacter(text[nameEnd])) nameEnd++;
      if (nameEnd == at) return refused("a '<' does not start a tag" + line(i));
      Element element;
      element.name = localName(text.substr(at, nameEnd - at));
      at = nameEnd;
      bool selfClosing = false;
      while (true) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
        if (at >= text.size()) return refused("the tag <" + element.name + "> is not closed" + line(i));
        if (text[at] == '>') { at++; break; }
        if (text.compare(at, 2, "/>") == 0) { at += 2; selfClosing = true; break; }
        size_t attributeEnd = at;
        while (attributeEnd < text.size() && isNameCharacter(text[attributeEnd])) attributeEnd++;
        std::string attribute = text.substr(at, attributeEnd - at);
        at = attributeEnd;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
        if (attribute.empty() || at + 1 >= text.size() || text[at] != '=') {
          return refused("the tag <" + element.name + "> has a malformed attribute" + line(i));
        }
        at++;
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) at++;
        char quote = at < text.size() ? text[at] : '\0';
        size_t valueEnd = (quote == '"' || quote == '\'') ? text.find(quote, at + 1) : std::string::npos;
        if (valueEnd == std::string::npos) {
          return refused("the attribute " + attribute + " of <" + element.name + "> is not quoted" + line(i));
        }
        std::string value;
        if (!expandReferences(text.substr(at + 1, valueEnd - at - 1), &value) || value.find('<') != std::string::npos) {
          return refused("the attribute " + attribute + " of <" + element.name + "> holds '<' or an unknown entity" +
                         line(i));
        }
        if (!element.attributes.emplace(attribute, value).second) {
          return refused("the tag <" + element.name + "> has the attribute " + attribute + " twice" + line(i));
        }
        at = valueEnd + 1;
      }
      if (rootClosed || (open.empty() && rootSeen)) return refused("it has more than one root element" + line(i));
      bool root = open.empty();
      rootSeen = true;
      if (selfClosing) {
        if (PackResult failure = checkElement(element, root)) return refused(failure->message + line(i));
        if (root) rootClosed = true;
      } else {
        element.start = i;
        open.push_back(element);
      }
      i = at;
      continue;
    }
  }
  if (!open.empty()) return refused("<" + open.back().name + "> is not closed");
  if (!rootSeen) return refused("it holds no root element");
  return std::nullopt;
}

PackResult checkManifestFile(const fs::path& path, std::string* text) {
  std::string name = inQuotes(path.string());
  std::error_code code;
  if (!fs::is_regular_file(path, code)) return refused(name + " is not a file; give --manifest an XML manifest");
  uint64_t size = fs::file_size(path, code);
  if (code) return refused("cannot read " + name + ": " + code.message());
  if (size > kMaxManifestFileSize) {
    return refused(name + " holds " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(kMaxManifestFileSize) + " a manifest may take");
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return refused("cannot read " + name + ": " + std::strerror(errno));
  if (PackResult failure = checkManifestText(bytes)) {
    return refused(name + " is not a usable application manifest: " + failure->message);
  }
  if (text) *text = std::move(bytes);
  return std::nullopt;
}
