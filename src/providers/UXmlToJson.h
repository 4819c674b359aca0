// Gateway answers in XML are not walked as XML: they are folded into a tree of objects, arrays and texts,
// written as JSON text and read back as a JSON object, so the providers read every answer the same way,
// by member name. The folding rules below are what the providers depend on:
//   - the root element's object is the result; its own name is not a member of it;
//   - attributes become text members;
//   - a child element with only text becomes a text member named after it; with attributes or children,
//     an object member, and its text then sits in a member named after the element itself;
//   - repeated names become arrays in document order; empty elements add nothing;
//   - a root element with only text keeps "#name" and "#text".
// Input is 8-bit Windows-1252 text as the request client hands it over; texts inside the tree are UTF-8 (as
// JSON needs them) and the readers below turn them back into Windows-1252.
// No <windows.h> here: this file is pure logic.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

// Elements nested deeper than this make a text not well-formed. Gateway answers are a few levels deep.
constexpr size_t kMaxXmlDepth = 256;

// The folded tree of an XML text, or nullptr when the text is not well-formed XML or ends before its root
// element is closed.
std::unique_ptr<nlohmann::json> XmlTextToJson(const std::string& text);

// The tree as JSON text: indented, every character outside ASCII written as a \u escape. Returns an empty
// string for text that is not well-formed XML.
std::string XmlTextToJsonText(const std::string& text);

// The root element's name (as written, prefix included) of a well-formed XML text; empty otherwise.
std::string XmlRootElementName(const std::string& text);

// A member read as text in Windows-1252; a missing member, null or a value that is not a text reads as "".
std::string JsonStr(const nlohmann::json* obj, const std::string& name);
// A member read as a nested object; nullptr when it is missing or not an object.
const nlohmann::json* JsonObj(const nlohmann::json* obj, const std::string& name);

// Windows-1252 <-> UTF-8 without the platform, so this file stays portable. Characters that Windows-1252
// cannot hold become "?".
namespace xmljson {
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
}  // namespace xmljson
