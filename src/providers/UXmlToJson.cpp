// A small XML reader that builds the folded tree directly. It reads only what gateway answers contain
// (elements, attributes, text, CDATA, comments, processing instructions, a document type declaration) and
// rejects text that is not well-formed rather than guessing: a provider treats "no object" as its own case.
// The element stack is explicit, so a deeply nested hostile answer cannot exhaust the worker's stack.
#include "providers/UXmlToJson.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using ordered = nlohmann::ordered_json;

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes, which Windows maps to the same code point.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The folded tree. Objects keep their members in document order and find them through a hash index, so
// an answer with tens of thousands of sibling elements folds in linear time; a JSON library's ordered
// object would search its members one by one for every addition.
struct Node {
  enum class Kind : uint8_t { Text, Array, Object };
  Kind kind = Kind::Object;
  std::string text;                                // Text
  std::vector<Node> items;                         // Array items, or Object values
  std::vector<std::string> names;                  // Object member names, parallel to items
  std::unordered_map<std::string, size_t> index;  // Object: name -> position

  static Node Text(std::string t) {
    Node n;
    n.kind = Kind::Text;
    n.text = std::move(t);
    return n;
  }
  size_t Size() const { return items.size(); }
  bool Empty() const { return items.empty(); }
  Node* Find(const std::string& name) {
    const auto it = index.find(name);
    return it == index.end() ? nullptr : &items[it->second];
  }
};

// Adding a member: a second value of the same name turns the member into an array in document order.
void AddMember(Node& obj, const std::string& name, Node value) {
  Node* existing = obj.Find(name);
  if (!existing) {
    obj.index.emplace(name, obj.items.size());
    obj.names.push_back(name);
    obj.items.push_back(std::move(value));
  } else if (existing->kind == Node::Kind::Array) {
    existing->items.push_back(std::move(value));
  } else {
    Node arr;
    arr.kind = Node::Kind::Array;
    arr.items.push_back(std::move(*existing));
    arr.items.push_back(std::move(value));
    *existing = std::move(arr);
  }
}

void WriteString(std::string& out, const std::string& utf8) {
  out += ordered(utf8).dump(-1, ' ', true);  // quoted, escaped, everything outside ASCII as \u
}

// Written as indented JSON text. The depth is bounded by the reader's nesting limit.
void WriteNode(std::string& out, const Node& n, int level) {
  if (n.kind == Node::Kind::Text) {
    WriteString(out, n.text);
    return;
  }
  const bool object = n.kind == Node::Kind::Object;
  if (n.items.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  for (size_t i = 0; i < n.items.size(); ++i) {
    if (i) out += ",\n";
    out.append(static_cast<size_t>(level + 1) * 2, ' ');
    if (object) {
      WriteString(out, n.names[i]);
      out += ": ";
    }
    WriteNode(out, n.items[i], level + 1);
  }
  out += '\n';
  out.append(static_cast<size_t>(level) * 2, ' ');
  out += object ? '}' : ']';
}

struct Element {
  std::string Name;
  Node Members;                      // attributes and folded children
  std::vector<std::string> Pieces;  // text pieces in order
};

// A character of a text piece; characters that came from a reference are never trimmed or folded.
struct TextChar {
  char C;
  bool FromReference;
};

std::string NormalisePiece(const std::vector<TextChar>& raw) {
  std::vector<TextChar> out;
  size_t i = 0;
  while (i < raw.size() && !raw[i].FromReference && IsWhite(raw[i].C)) ++i;
  for (; i < raw.size(); ++i) {
    const TextChar& t = raw[i];
    if (!t.FromReference && (t.C == '\r' || t.C == '\n')) {
      // A line break with the blanks before it and the white space after it reads as one blank.
      while (!out.empty() && !out.back().FromReference && out.back().C == ' ') out.pop_back();
      while (i + 1 < raw.size() && !raw[i + 1].FromReference && IsWhite(raw[i + 1].C)) ++i;
      out.push_back({' ', false});
    } else {
      out.push_back(t);
    }
  }
  while (!out.empty() && !out.back().FromReference &&
         (out.back().C == ' ' || out.back().C == '\r' || out.back().C == '\n'))
    out.pop_back();
  std::string s;
  s.reserve(out.size());
  for (const TextChar& t : out) s += t.C;
  return s;
}

class XmlReader {
 public:
  explicit XmlReader(const std::string& utf8) : S(utf8) {}

  // The root element's name once Read has begun it.
  const std::string& RootName() const { return FRootName; }

  // The folded root object, or false when the text is not well-formed.
  bool Read(Node& result) {
    if (!SkipProlog()) return false;
    std::vector<Element> stack;
    bool closedAtOnce = false;
    if (!ReadStartTag(stack, closedAtOnce)) return false;
    FRootName = stack.back().Name;
    if (closedAtOnce) {
      Fold(stack, result);
      return true;
    }
    std::vector<TextChar> text;
    while (!stack.empty()) {
      if (P >= S.size()) return false;  // ended before the root was closed
      const char c = S[P];
      if (c == '&') {
        if (!ReadReference(text)) return false;
        continue;
      }
      if (c != '<') {
        text.push_back({c, false});
        ++P;
        continue;
      }
      FlushPiece(stack.back(), text);
      if (StartsWith("</")) {
        P += 2;
        std::string name;
        if (!ReadName(name)) return false;
        SkipWhite();
        if (P >= S.size() || S[P] != '>') return false;
        ++P;
        if (name != stack.back().Name) return false;
        Fold(stack, result);
      } else if (StartsWith("<!--")) {
        if (!SkipComment()) return false;
      } else if (StartsWith("<![CDATA[")) {
        const size_t end = S.find("]]>", P + 9);
        if (end == std::string::npos) return false;
        stack.back().Pieces.push_back(S.substr(P + 9, end - (P + 9)));
        P = end + 3;
      } else if (StartsWith("<?")) {
        if (!SkipProcessingInstruction()) return false;
      } else if (StartsWith("<!")) {
        return false;
      } else {
        bool closed = false;
        if (!ReadStartTag(stack, closed)) return false;
        if (closed) Fold(stack, result);
      }
    }
    return true;  // whatever follows the root element is ignored
  }

 private:
  bool StartsWith(const char* lit) const { return S.compare(P, std::char_traits<char>::length(lit), lit) == 0; }
  void SkipWhite() {
    while (P < S.size() && IsWhite(S[P])) ++P;
  }

  bool ReadName(std::string& name) {
    if (P >= S.size() || !IsNameStart(S[P])) return false;
    const size_t start = P;
    while (P < S.size() && IsNameChar(S[P])) ++P;
    name = S.substr(start, P - start);
    return true;
  }

  bool SkipComment() {
    const size_t end = S.find("--", P + 4);
    if (end == std::string::npos || end + 2 >= S.size() || S[end + 2] != '>') return false;
    P = end + 3;
    return true;
  }

  bool SkipProcessingInstruction() {
    const size_t end = S.find("?>", P + 2);
    if (end == std::string::npos) return false;
    P = end + 2;
    return true;
  }

  // A document type declaration, with an internal subset in brackets and quoted literals.
  bool SkipDoctype() {
    P += 9;
    int bracket = 0;
    while (P < S.size()) {
      const char c = S[P];
      if (c == '"' || c == '\'') {
        const size_t end = S.find(c, P + 1);
        if (end == std::string::npos) return false;
        P = end + 1;
        continue;
      }
      if (bracket > 0 && StartsWith("<!--")) {
        if (!SkipComment()) return false;
        continue;
      }
      ++P;
      if (c == '[') ++bracket;
      else if (c == ']') --bracket;
      else if (c == '>' && bracket <= 0) return true;
    }
    return false;
  }

  bool SkipProlog() {
    for (;;) {
      SkipWhite();
      if (P >= S.size()) return false;
      if (StartsWith("<?")) {
        if (!SkipProcessingInstruction()) return false;
      } else if (StartsWith("<!--")) {
        if (!SkipComment()) return false;
      } else if (StartsWith("<!DOCTYPE")) {
        if (!SkipDoctype()) return false;
      } else {
        return S[P] == '<' && P + 1 < S.size() && IsNameStart(S[P + 1]);
      }
    }
  }

  bool ReadReference(std::vector<TextChar>& out) {
    const size_t end = S.find(';', P + 1);
    if (end == std::string::npos || end - P > 12) return false;
    const std::string ref = S.substr(P + 1, end - P - 1);
    P = end + 1;
    uint32_t cp = 0;
    if (ref == "lt") cp = '<';
    else if (ref == "gt") cp = '>';
    else if (ref == "amp") cp = '&';
    else if (ref == "apos") cp = '\'';
    else if (ref == "quot") cp = '"';
    else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const size_t first = hex ? 2 : 1;
      if (first >= ref.size()) return false;
      for (size_t i = first; i < ref.size(); ++i) {
        const char d = ref[i];
        uint32_t v;
        if (d >= '0' && d <= '9') v = static_cast<uint32_t>(d - '0');
        else if (hex && d >= 'a' && d <= 'f') v = static_cast<uint32_t>(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F') v = static_cast<uint32_t>(d - 'A' + 10);
        else return false;
        cp = cp * (hex ? 16 : 10) + v;
        if (cp > 0x10FFFF) return false;
      }
      if (!IsXmlChar(cp)) return false;
    } else {
      return false;
    }
    std::string utf8;
    AppendUtf8(utf8, cp);
    for (char c : utf8) out.push_back({c, true});
    return true;
  }

  bool ReadStartTag(std::vector<Element>& stack, bool& closedAtOnce) {
    // Deeper nesting than any gateway answer has is refused as not well-formed: it can only be hostile,
    // and writing the tree out would recurse once per level.
    if (stack.size() >= kMaxXmlDepth) return false;
    ++P;  // '<'
    Element e;
    if (!ReadName(e.Name)) return false;
    for (;;) {
      const size_t before = P;
      SkipWhite();
      if (P >= S.size()) return false;
      if (StartsWith("/>")) {
        P += 2;
        closedAtOnce = true;
        break;
      }
      if (S[P] == '>') {
        ++P;
        closedAtOnce = false;
        break;
      }
      if (P == before) return false;  // attributes are separated by white space
      std::string name;
      if (!ReadName(name)) return false;
      SkipWhite();
      if (P >= S.size() || S[P] != '=') return false;
      ++P;
      SkipWhite();
      if (P >= S.size() || (S[P] != '"' && S[P] != '\'')) return false;
      const char quote = S[P++];
      std::vector<TextChar> value;
      for (;;) {
        if (P >= S.size() || S[P] == '<') return false;
        if (S[P] == quote) {
          ++P;
          break;
        }
        if (S[P] == '&') {
          if (!ReadReference(value)) return false;
        } else {
          value.push_back({S[P++], false});
        }
      }
      if (e.Members.Find(name)) return false;
      std::string v;
      for (const TextChar& t : value) v += t.C;
      AddMember(e.Members, name, Node::Text(std::move(v)));
    }
    stack.push_back(std::move(e));
    return true;
  }

  static void FlushPiece(Element& e, std::vector<TextChar>& text) {
    if (text.empty()) return;
    std::string piece = NormalisePiece(text);
    text.clear();
    if (!piece.empty()) e.Pieces.push_back(std::move(piece));
  }

  // The end of the element on top of the stack: fold it into its parent, or into the result at the root.
  static void Fold(std::vector<Element>& stack, Node& result) {
    Element e = std::move(stack.back());
    stack.pop_back();
    Element* parent = stack.empty() ? nullptr : &stack.back();
    if (e.Pieces.size() == 1) {
      std::string& t = e.Pieces[0];
      if (e.Members.Empty()) {
        if (parent) {
          AddMember(parent->Members, e.Name, Node::Text(std::move(t)));
        } else {
          result = Node();
          AddMember(result, "#name", Node::Text(e.Name));
          AddMember(result, "#text", Node::Text(std::move(t)));
        }
      } else {
        AddMember(e.Members, e.Name, Node::Text(std::move(t)));
        if (parent) AddMember(parent->Members, e.Name, std::move(e.Members));
        else result = std::move(e.Members);
      }
      return;
    }
    for (std::string& piece : e.Pieces) AddMember(e.Members, "#text", Node::Text(std::move(piece)));
    if (parent) {
      if (!e.Members.Empty()) {
        Node* text = e.Members.Find("#text");
        if (e.Members.Size() == 1 && text)
          AddMember(parent->Members, e.Name, std::move(*text));
        else
          AddMember(parent->Members, e.Name, std::move(e.Members));
      }
    } else {
      result = std::move(e.Members);
    }
  }

  const std::string& S;
  size_t P = 0;
  std::string FRootName;
};

bool FoldXml(const std::string& text, Node& tree, std::string* rootName = nullptr) {
  std::string ansi = text;
  // A UTF-8 byte order mark in front of the answer is no part of the document.
  if (ansi.compare(0, 3, "\xEF\xBB\xBF") == 0) ansi.erase(0, 3);
  const std::string utf8 = xmljson::AnsiToUtf8(ansi);
  XmlReader reader(utf8);
  const bool ok = reader.Read(tree);
  if (ok && rootName) *rootName = xmljson::Utf8ToAnsi(reader.RootName());
  return ok;
}

}  // namespace

namespace xmljson {

std::string AnsiToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) out += ch;
    else if (b < 0xA0) AppendUtf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b);
    else AppendUtf8(out, b);
  }
  return out;
}

std::string Utf8ToAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    bool valid = i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    i += len;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (int k = 0; k < 32; ++k) {
      const uint32_t target = kCp1252High[k] ? kCp1252High[k] : static_cast<uint32_t>(0x80 + k);
      if (target == cp) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

}  // namespace xmljson

std::string XmlTextToJsonText(const std::string& text) {
  Node tree;
  if (!FoldXml(text, tree)) return std::string();
  std::string json;
  json.reserve(text.size() + text.size() / 2);
  WriteNode(json, tree, 0);
  return json;
}

std::string XmlRootElementName(const std::string& text) {
  Node tree;
  std::string name;
  if (!FoldXml(text, tree, &name)) return std::string();
  return name;
}

std::unique_ptr<nlohmann::json> XmlTextToJson(const std::string& text) {
  const std::string json = XmlTextToJsonText(text);
  if (json.empty()) return nullptr;
  return std::make_unique<nlohmann::json>(nlohmann::json::parse(json));
}

std::string JsonStr(const nlohmann::json* obj, const std::string& name) {
  if (!obj || !obj->is_object()) return std::string();
  const auto it = obj->find(name);
  if (it == obj->end() || !it->is_string()) return std::string();
  return xmljson::Utf8ToAnsi(it->get<std::string>());
}

const nlohmann::json* JsonObj(const nlohmann::json* obj, const std::string& name) {
  if (!obj || !obj->is_object()) return nullptr;
  const auto it = obj->find(name);
  if (it == obj->end() || !it->is_object()) return nullptr;
  return &*it;
}
