/*
 * Helpers for 8-bit Windows-1252 strings, a UTF-16 to UTF-8 encoder, a message pump, and the
 * string lists behind the program's name=value files. ReplaceAll compares bytes through
 * AnsiCharsMatchIgnoreCase and its table-free LowerCp1252. TStringListEx::SetValue passes values
 * through LineBreaksToStored, so a value never splits a line of the text that TStringList::Text
 * writes. Every name lookup in TStringListEx goes through Names and SameName, and the first
 * matching line wins.
 */
#include "util/Ustrutils.h"

#include <windows.h>

#include <algorithm>

namespace {

// Windows-1252 lower case of one byte for the letters that have a pair; everything else is itself.
unsigned char LowerCp1252(unsigned char c) {
  // 'A' (0x41) becomes 0x61, and 0xC4 becomes 0xE4. 0xD7 is left out because it is not a letter,
  // and the range stops at 0xDE.
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);  // À..Þ without ×
  switch (c) {
    case 0x8A: return 0x9A;  // Š
    case 0x8C: return 0x9C;  // Œ
    case 0x8E: return 0x9E;  // Ž
    case 0x9F: return 0xFF;  // Ÿ
    default: return c;
  }
}

}  // namespace

// Both bytes are lowered before comparing, so the test gives the same answer whichever byte comes
// first.
bool AnsiCharsMatchIgnoreCase(unsigned char a, unsigned char b) {
  return a == b || LowerCp1252(a) == LowerCp1252(b);
}

void ReplaceAll(std::string& text, const std::string& oldText, const std::string& newText) {
  // An empty oldText would match everywhere, so the text is left unchanged. Matching runs left to
  // right and resumes after each hit: replacing "aa" in "aaa" gives one replacement followed by
  // the trailing "a".
  if (oldText.empty() || text.size() < oldText.size()) return;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = oldText.size();
  while (i < text.size()) {
    // Near the end, a window shorter than oldText cannot match, so the remaining bytes are copied
    // one by one.
    bool match = i + n <= text.size();
    for (size_t k = 0; match && k < n; ++k)
      match = AnsiCharsMatchIgnoreCase(static_cast<unsigned char>(text[i + k]),
                                       static_cast<unsigned char>(oldText[k]));
    if (match) {
      out += newText;
      i += n;
    } else {
      out += text[i++];
    }
  }
  text.swap(out);
}

std::string TrimControl(const std::string& text) {
  // Bytes are read as unsigned, so Windows-1252 letters from 0x80 up are never trimmed. A text
  // made only of control codes yields an empty string.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

std::string LineBreaksToStored(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += '\x08';
    } else {
      out += c;
    }
  }
  return out;
}

std::string CollapseBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A blank is dropped only when a blank was written just before it. A leading blank therefore
    // stays, and a tab breaks a run.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

void Split(const std::string& separator, const std::string& textIn, int maxCount, int fixedCount,
           std::vector<std::string>& result) {
  result.clear();
  // Building from c_str() cuts the text at its first NUL, so later bytes never become pieces.
  const std::string text(textIn.c_str());  // the text ends at its first NUL
  if (text.empty() || maxCount < 0) {
    // Nothing to split; a fixed count still holds, because callers index the pieces without asking.
  } else if (separator.empty()) {
    result.push_back(text);
  } else {
    result.reserve(static_cast<size_t>(maxCount));
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t hit = text.find(separator, pos);
      // With separator ",", text "a,b,c" and maxCount 2, the result is "a" and "b,c": at the
      // second piece, result.size() + 1 == 2 makes it take the rest. A text ending in the
      // separator gets no empty last piece, since the loop stops at pos == size.
      const bool last =
          hit == std::string::npos || (maxCount > 0 && static_cast<int>(result.size()) + 1 == maxCount);
      if (last) {
        result.push_back(text.substr(pos));
        break;
      }
      result.push_back(text.substr(pos, hit - pos));
      pos = hit + separator.size();
    }
    result.shrink_to_fit();
  }
  // A negative fixedCount is clamped to 0 and so empties the result.
  if (fixedCount != 0) result.resize(static_cast<size_t>(std::max(fixedCount, 0)));
}

std::string Utf8Encode(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  // Three-byte form for 0x800..0xFFFF; c >> 12 fills the four payload bits of the lead byte.
  auto put3 = [&out](uint32_t c) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = text[i];
    if (c <= 0x7F) {
      out += static_cast<char>(c);
    } else if (c <= 0x7FF) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      // A surrogate pair is one code point and becomes one four-byte sequence; two three-byte
      // halves would be invalid UTF-8 that gateways reject or garble.
      const uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as F0 9F 98 80.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      put3(0xFFFD);  // a lone surrogate has no UTF-8 form
    } else {
      put3(c);
    }
  }
  return out;
}

void PumpMessages(uint32_t durationMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The program is ending: the wait is over, and the thread's own message loop must still see the
        // request, or the process would live on without a window.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      // Checked after each message, so a steady stream of messages cannot keep the caller past
      // durationMs.
      if (GetTickCount() - start >= durationMs) return;
    }
    const DWORD elapsed = GetTickCount() - start;  // unsigned: a counter wrap does no harm
    if (elapsed >= durationMs) return;
    // Sleeps until input arrives or the rest of the time runs out. The return value is not needed,
    // because the loop checks both again. With durationMs 0, at most one pending message is
    // dispatched.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, durationMs - elapsed, QS_ALLINPUT);
  }
}

int TStringList::IndexOf(const std::string& line) const {
  for (size_t i = 0; i < Strings.size(); ++i)
    if (lstrcmpiA(Strings[i].c_str(), line.c_str()) == 0) return static_cast<int>(i);
  return -1;
}

// Every line, the last too, gets CR LF. An empty list therefore gives an empty string, and
// SetText(Text()) gives back the same lines as long as no line holds CR or LF.
std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : Strings) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(const std::string& text) {
  Strings.clear();
  size_t i = 0;
  std::string line;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      Strings.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without a break is kept only when it is not empty, so a trailing break adds no
  // empty line.
  if (!line.empty()) Strings.push_back(line);
}

bool TStringListEx::SameName(const std::string& a, const std::string& b) const {
  if (CaseSensitive) return a == b;
  // Explicit lengths are passed, so the whole strings are compared, embedded NULs included.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

std::string TStringListEx::Names(int index) const {
  const std::string& line = (*this)[index];
  const size_t p = line.find(NameValueSeparator);
  // A line without the separator has an empty name, so IndexOfName("") matches it.
  return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TStringListEx::ValueFromIndex(int index) const {
  // A negative index returns an empty value instead of the exception that at() would throw.
  if (index < 0) return std::string();
  const std::string& line = (*this)[index];
  const size_t nameLen = Names(index).size();
  return nameLen + 1 <= line.size() ? line.substr(nameLen + 1) : std::string();
}

int TStringListEx::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameName(Names(i), name)) return i;
  return -1;
}

std::string TStringListEx::Values(const std::string& name) const {
  const int i = IndexOfName(name);
  if (i < 0) return std::string();
  const std::string& line = (*this)[i];
  return name.size() + 1 <= line.size() ? line.substr(name.size() + 1) : std::string();
}

void TStringListEx::SetValue(const std::string& name, const std::string& value) {
  const int i = IndexOfName(name);
  // An empty value removes the entry instead of storing "name=", so a missing value and an empty
  // one read back alike through Values.
  if (!value.empty()) {
    const std::string line = name + NameValueSeparator + LineBreaksToStored(value);
    if (i < 0)
      Add(line);
    else
      (*this)[i] = line;
  } else if (i >= 0) {
    Delete(i);
  }
}
