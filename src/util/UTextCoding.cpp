/*
 * Converts text between Windows-1252 bytes, UTF-8 bytes and UTF-16, and picks a decoding for bytes
 * whose encoding is only partly known. Two helpers in the anonymous namespace do the per-character
 * work. Cp1252Byte maps one UTF-16 unit to a Windows-1252 byte through kHigh and the identity
 * ranges. Utf8Sequence validates and decodes one UTF-8 sequence, and both IsValidUtf8 and
 * Utf8ToUtf16 call it. DecodeUserText looks at byte-order marks and UTF-8 validity,
 * DecodeAnswerText first reads the charset through CharsetOf, and both end in Windows-1252 when
 * nothing else applies. No state is kept between calls.
 */
#include "util/UTextCoding.h"

#include <cstdint>

#include "util/Ustrutils.h"

namespace {

// 0x80..0x9F of Windows-1252; the undefined 81, 8D, 8F, 90 and 9D stay as their own values.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Units below 0x80 and from 0xA0 to 0xFF are the same value in both encodings and pass straight
// through. Any other unit is searched in kHigh, and the index found plus 0x80 is the byte. Every
// other unit, each surrogate half included, returns false and leaves out untouched.
bool Cp1252Byte(char16_t c, char& out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    out = static_cast<char>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) {
      out = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is malformed. cp receives the code point.
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t& cp) {
  // Bytes are read as unsigned, so comparisons against 0x80 and above hold even where char is
  // signed.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = b(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n;
  uint32_t min;
  // C0 and C1 are left out because they could only start an overlong form of an ASCII character.
  // F5 and above would start values beyond U+10FFFF. Each branch keeps the payload bits of the
  // lead byte and the smallest code point that length may carry.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; nothing past the end is read.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A4 gives (0x03 << 6) | 0x24 = 0xE4.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below the minimum 0x800), values beyond
  // U+10FFFF such as F4 90 80 80, and encoded surrogates such as ED A0 80, which gives 0xD800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::u16string Cp1252ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    // Only 0x80..0x9F go through kHigh, so b - 0x80 stays within its 32 entries; every other byte
    // is already its own code point.
    out += (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

// With out null this is a pure test and returns at the first misfit. With out given it walks the
// whole text, so out gets one byte per character.
bool Utf16ToCp1252(std::u16string_view text, std::string* out) {
  bool fits = true;
  if (out) out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char b;
    if (!Cp1252Byte(text[i], b)) {
      fits = false;
      if (!out) return false;
      b = '?';
      // A surrogate pair is one character and becomes one "?".
      if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
          text[i + 1] <= 0xDFFF)
        ++i;
    }
    if (out) *out += b;
  }
  return fits;
}

// The fits result is dropped: the caller gets the bytes with "?" wherever the code page has no
// byte.
std::string Cp1252FromUtf16(std::u16string_view text) {
  std::string out;
  Utf16ToCp1252(text, &out);
  return out;
}

// An empty text counts as valid; the walk stops at the first malformed sequence.
bool IsValidUtf8(std::string_view text) {
  uint32_t cp;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Sequence(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  uint32_t cp;
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Sequence(text, i, cp);
    // Only the first byte of a bad sequence is skipped, and the next bytes are tried again as
    // starts. A truncated E2 82 at the end therefore gives two U+FFFD, because a lone continuation
    // byte is never a valid lead.
    if (n == 0) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    i += n;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

namespace {

// UTF-16 bytes in the given order to text. A lone surrogate becomes U+FFFD; an odd last byte is dropped.
std::u16string Utf16BytesToUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Bytes are taken two at a time; the condition i + 1 < size leaves an odd last byte unread.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<uint8_t>(bytes[bigEndian ? i + 1 : i]);
    const auto hi = static_cast<uint8_t>(bytes[bigEndian ? i : i + 1]);
    out += static_cast<char16_t>(hi << 8 | lo);
  }
  // This second pass runs after all units exist, so a high surrogate can see the unit that follows
  // it.
  for (size_t i = 0; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] <= 0xDFFF) {
      ++i;  // a well-formed pair
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out[i] = u'\xFFFD';
    }
  }
  return out;
}

}  // namespace

std::u16string DecodeUserText(std::string_view bytes) {
  // FF FE is the little-endian mark and FE FF the big-endian one, and the rest is decoded without
  // the mark. substr on a shorter input only gives a shorter view, so empty or one-byte input
  // falls through safely to the later tests.
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16BytesToUtf16(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16BytesToUtf16(bytes.substr(2), true);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (bytes.substr(0, kBom.size()) == kBom) return Utf8ToUtf16(bytes.substr(kBom.size()));
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<uint8_t>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // Pure ASCII reads the same either way; Windows-1252 text with umlauts is practically never valid UTF-8.
  if (!ascii && IsValidUtf8(bytes)) return Utf8ToUtf16(bytes);
  return Cp1252ToUtf16(bytes);
}

namespace {

// The charset parameter of a Content-Type value, lower case, without quotes; empty when there is none.
std::string CharsetOf(std::string_view contentType) {
  // Only ASCII letters are lowered, which is enough to compare against the lower-case labels in
  // DecodeAnswerText.
  std::string lower(contentType);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  size_t at = 0;
  while ((at = lower.find("charset", at)) != std::string::npos) {
    // A match counts only at the start or after ';', a blank or a tab, so a longer word ending in
    // "charset" is skipped. The search then moves past this occurrence. Example: "text/html;
    // charset = \"UTF-8\"" yields "utf-8".
    const bool starts = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
    size_t p = at + 7;
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    if (starts && p < lower.size() && lower[p] == '=') {
      ++p;
      while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
      const bool quoted = p < lower.size() && (lower[p] == '"' || lower[p] == '\'');
      if (quoted) ++p;
      size_t end = p;
      // The value ends at ';', a blank or a quote; a closing quote is not required. Only the first
      // fitting charset parameter is used.
      while (end < lower.size() && lower[end] != ';' && lower[end] != ' ' && lower[end] != '"' && lower[end] != '\'')
        ++end;
      return lower.substr(p, end - p);
    }
    at += 7;
  }
  return std::string();
}

// ISO-8859-15: Latin-1 with eight places changed (the euro sign among them); 80-9F are control codes.
std::u16string Iso885915ToUtf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    switch (b) {
      case 0xA4: out += u'\u20AC'; break;
      case 0xA6: out += u'\u0160'; break;
      case 0xA8: out += u'\u0161'; break;
      case 0xB4: out += u'\u017D'; break;
      case 0xB8: out += u'\u017E'; break;
      case 0xBC: out += u'\u0152'; break;
      case 0xBD: out += u'\u0153'; break;
      case 0xBE: out += u'\u0178'; break;
      default: out += static_cast<char16_t>(b);
    }
  }
  return out;
}

}  // namespace

std::u16string DecodeAnswerText(std::string_view bytes, std::string_view contentType) {
  const std::string charset = CharsetOf(contentType);
  if (charset == "utf-8" || charset == "utf8") return IsValidUtf8(bytes) ? Utf8ToUtf16(bytes) : Cp1252ToUtf16(bytes);
  if (charset == "utf-16le" || charset == "utf-16be" || charset == "utf-16") {
    // A byte-order mark overrides the byte order of the label. A plain "utf-16" without a mark is
    // read as little endian, since bigEndian starts false.
    bool bigEndian = charset == "utf-16be";
    if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
      // FE as the first byte means big endian; the mark is then dropped before decoding.
      bigEndian = bytes[0] == '\xFE';
      bytes.remove_prefix(2);
    }
    return Utf16BytesToUtf16(bytes, bigEndian);
  }
  // The Latin-1 and ASCII labels stand for Windows-1252, as browsers read them: servers that say
  // ISO-8859-1 send the euro sign and typographic quotes of Windows-1252.
  static const char* const kWindows1252[] = {"windows-1252", "cp1252", "x-cp1252", "iso-8859-1", "iso8859-1",
                                             "iso_8859-1", "latin1", "l1", "us-ascii", "ascii"};
  for (const char* name : kWindows1252)
    if (charset == name) return Cp1252ToUtf16(bytes);
  if (charset == "iso-8859-15" || charset == "iso8859-15" || charset == "iso_8859-15" || charset == "latin9" ||
      charset == "l9")
    return Iso885915ToUtf16(bytes);
  return IsValidUtf8(bytes) ? Utf8ToUtf16(bytes) : Cp1252ToUtf16(bytes);
}

// Windows-1252 is tried first. The whole text becomes UTF-8 only when some character has no byte,
// so one output never mixes the two encodings.
std::string EncodeUserText(std::u16string_view text) {
  std::string ansi;
  if (Utf16ToCp1252(text, &ansi)) return ansi;
  return Utf8Encode(std::u16string(text));
}

// A CR directly followed by LF is one break; CR CR and LF CR are two. Example: "a\nb\r\r\nc"
// becomes "a\r\nb\r\n\r\nc".
std::u16string LineBreaksToCrLf(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out += u"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}
