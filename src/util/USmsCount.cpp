#include "util/USmsCount.h"

#include <cstdint>

namespace {

constexpr int kGsmSingle = 160, kGsmPart = 153;
constexpr int kUcs2Single = 70;

// The GSM 7-bit default alphabet.
constexpr std::u16string_view kBasic =
    u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// The extension table: an escape septet and the character's own.
constexpr std::u16string_view kExtension = u"\f^{}\\[~]|€";

// Septets of one character in the default alphabet, 0 when it is not in it.
int Septets(char32_t c) {
  if (c > 0xFFFF) return 0;
  const auto u = static_cast<char16_t>(c);
  if (kBasic.find(u) != std::u16string_view::npos) return 1;
  if (kExtension.find(u) != std::u16string_view::npos) return 2;
  return 0;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One code point of a UTF-16 text and the units it takes; a lone surrogate stands for itself.
struct TCodePoint {
  char32_t Value;
  int Width;
};
TCodePoint CodePointAt(std::u16string_view text, size_t i) {
  const char16_t c = text[i];
  if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]))
    return {0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2};
  return {c, 1};
}

// Accents and other marks that sit on the letter before them.
bool IsCombiningAccent(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}
// The accents and the marks for symbols (an enclosing keycap, a circle).
bool IsCombiningMark(char32_t c) { return IsCombiningAccent(c) || (c >= 0x20D0 && c <= 0x20FF); }
bool IsVariationSelector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }
bool IsEmojiModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool IsTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
bool IsRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
constexpr char32_t kZeroWidthJoiner = 0x200D;

// Where the character (grapheme cluster) that starts at `begin` ends: a base with its combining marks,
// variation selectors and skin tones, an emoji sequence joined by U+200D, a flag of two regional
// indicators or of tag characters. Close enough to Unicode's rules for naming and counting what a
// reader sees as one character; scripts with spacing marks count per code point.
size_t ClusterEnd(std::u16string_view text, size_t begin) {
  const TCodePoint first = CodePointAt(text, begin);
  size_t i = begin + static_cast<size_t>(first.Width);
  if (first.Value == u'\r' && i < text.size() && text[i] == u'\n') return i + 1;
  if (first.Value < 0x20) return i;
  if (IsRegionalIndicator(first.Value)) {
    if (i < text.size() && IsRegionalIndicator(CodePointAt(text, i).Value)) i += 2;
    return i;
  }
  bool joined = false;
  while (i < text.size()) {
    const TCodePoint next = CodePointAt(text, i);
    const bool extend = IsCombiningMark(next.Value) || IsVariationSelector(next.Value) ||
                        IsEmojiModifier(next.Value) || IsTag(next.Value) || next.Value == kZeroWidthJoiner;
    if (!extend && !(joined && next.Value >= 0x20)) break;
    joined = next.Value == kZeroWidthJoiner;
    i += static_cast<size_t>(next.Width);
  }
  return i;
}

// Parts needed when units that belong together (an escape and its character, a surrogate pair) are
// never split between two parts, as the phones that join them expect.
int PartsFor(const std::vector<int>& weights, int total, int single, int part) {
  if (total <= single) return 1;
  int parts = 1, used = 0;
  for (int w : weights) {
    if (used + w > part) {
      ++parts;
      used = 0;
    }
    used += w;
  }
  return parts;
}

std::u16string Number(int n) {
  std::u16string s;
  const std::string digits = std::to_string(n);
  for (char c : digits) s += static_cast<char16_t>(c);
  return s;
}

std::u16string CodePointName(char32_t c) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string hex;
  for (char32_t v = c; v > 0 || hex.size() < 4; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
  return u"U+" + hex;
}

// Characters that cannot be seen, or look like a plain blank: named by what they are.
struct TNamedCharacter {
  char32_t Code;
  std::u16string_view Name;
};
constexpr TNamedCharacter kNamedCharacters[] = {
    {0x0009, u"Tabulator"},
    {0x00A0, u"geschütztes Leerzeichen"},
    {0x00AD, u"weiches Trennzeichen"},
    {0x2002, u"Halbgeviert-Leerzeichen"},
    {0x2003, u"Geviert-Leerzeichen"},
    {0x2009, u"schmales Leerzeichen"},
    {0x200B, u"Leerzeichen ohne Breite"},
    {0x2028, u"Zeilentrenner"},
    {0x2029, u"Absatztrenner"},
    {0x202F, u"schmales geschütztes Leerzeichen"},
    {0x2060, u"Wortverbinder"},
    {0x3000, u"ideografisches Leerzeichen"},
    {0xFEFF, u"Byte-Order-Mark"},
};

bool IsBlankOrInvisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || c == 0x180E || c == 0xFEFF || IsTag(c) || IsVariationSelector(c);
}

}  // namespace

TSmsCount CountSms(std::u16string_view text, const TSmsCoding& coding) {
  TSmsCount count;
  std::vector<int> septets, units;
  int septetTotal = 0, unitTotal = 0;
  bool anyOutside = false;
  for (size_t i = 0; i < text.size();) {
    const size_t end = ClusterEnd(text, i);
    ++count.Characters;
    if (text[i] == u'\r' && end == i + 2) {  // CR LF: sent as one blank
      septets.push_back(1);
      units.push_back(1);
      ++septetTotal;
      ++unitTotal;
      i = end;
      continue;
    }
    bool clusterOutside = false;
    for (size_t k = i; k < end;) {
      const TCodePoint cp = CodePointAt(text, k);
      const int s = Septets(cp.Value);
      clusterOutside = clusterOutside || s == 0;
      septets.push_back(s);
      septetTotal += s;
      units.push_back(cp.Width);
      unitTotal += cp.Width;
      k += static_cast<size_t>(cp.Width);
    }
    if (clusterOutside && !anyOutside) {
      anyOutside = true;
      count.Culprit = std::u16string(text.substr(i, end - i));
    }
    i = end;
  }
  // With a gateway that always sends UCS-2, a character of the text that needs it is still the reason
  // named: the text would be Unicode anywhere.
  count.Unicode = anyOutside || coding.AlwaysUnicode;
  count.UnicodeByGateway = coding.AlwaysUnicode && !anyOutside;
  if (count.Unicode) {
    count.Units = unitTotal;
    count.SingleLimit = kUcs2Single;
    count.Parts = PartsFor(units, unitTotal, kUcs2Single, coding.Ucs2Part);
  } else {
    count.Units = septetTotal;
    count.SingleLimit = kGsmSingle;
    count.Parts = PartsFor(septets, septetTotal, kGsmSingle, kGsmPart);
  }
  return count;
}

std::u16string DescribeCharacter(std::u16string_view cluster) {
  if (cluster.empty()) return std::u16string();
  const TCodePoint first = CodePointAt(cluster, 0);
  const bool single = static_cast<size_t>(first.Width) == cluster.size();
  if (single) {
    for (const TNamedCharacter& n : kNamedCharacters)
      if (n.Code == first.Value) return std::u16string(n.Name);
    if (first.Value < 0x20 || (first.Value >= 0x7F && first.Value <= 0x9F))
      return u"Steuerzeichen " + CodePointName(first.Value);
    if (IsBlankOrInvisible(first.Value) || IsCombiningMark(first.Value)) return CodePointName(first.Value);
    return u"„" + std::u16string(cluster) + u"“";
  }
  // A letter that is GSM by itself with a combining accent: the accent is what makes it Unicode, and it
  // is the one that cannot be told apart by looking.
  if (Septets(first.Value) != 0) {
    for (size_t k = static_cast<size_t>(first.Width); k < cluster.size();) {
      const TCodePoint cp = CodePointAt(cluster, k);
      if (Septets(cp.Value) == 0) {
        if (IsCombiningAccent(cp.Value)) return CodePointName(cp.Value);
        break;
      }
      k += static_cast<size_t>(cp.Width);
    }
  }
  return u"„" + std::u16string(cluster) + u"“";
}

const std::vector<TGsmLookAlike>& GsmLookAlikes() {
  // Only characters whose GSM stand-in every reader takes for the same thing.
  static const std::vector<TGsmLookAlike> table = {
      // Apostrophes and single quotes, and the accents typed in their place.
      {u'‘', u"'"}, {u'’', u"'"}, {u'‚', u"'"}, {u'‛', u"'"}, {u'‹', u"'"}, {u'›', u"'"}, {u'´', u"'"}, {u'`', u"'"},
      // Double quotes.
      {u'“', u"\""}, {u'”', u"\""}, {u'„', u"\""}, {u'‟', u"\""}, {u'«', u"\""}, {u'»', u"\""},
      // Dashes, hyphens and the minus sign.
      {u'\u2010', u"-"}, {u'\u2011', u"-"}, {u'\u2012', u"-"}, {u'–', u"-"}, {u'—', u"-"}, {u'\u2212', u"-"},
      {u'…', u"..."},
      // Blanks of other widths, the no-break spaces and the tab.
      {u'\t', u" "}, {u'\u00A0', u" "}, {u'\u2000', u" "}, {u'\u2001', u" "}, {u'\u2002', u" "},
      {u'\u2003', u" "}, {u'\u2004', u" "}, {u'\u2005', u" "}, {u'\u2006', u" "}, {u'\u2007', u" "},
      {u'\u2008', u" "}, {u'\u2009', u" "}, {u'\u200A', u" "}, {u'\u202F', u" "}, {u'\u205F', u" "},
      {u'\u3000', u" "},
      // Invisible characters that carry nothing in an SMS.
      {u'\u00AD', u""}, {u'\u200B', u""}, {u'\u2060', u""}, {u'\uFEFF', u""},
  };
  return table;
}

std::u16string ReplaceGsmLookAlikes(std::u16string_view text) {
  const std::vector<TGsmLookAlike>& table = GsmLookAlikes();
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    const TGsmLookAlike* hit = nullptr;
    for (const TGsmLookAlike& entry : table)
      if (entry.From == c) {
        hit = &entry;
        break;
      }
    if (hit)
      out += hit->To;
    else
      out += c;
  }
  return out;
}

TGsmOffer GsmLookAlikeOffer(std::u16string_view text, const TSmsCoding& coding) {
  TGsmOffer offer;
  if (coding.AlwaysUnicode) return offer;
  const TSmsCount now = CountSms(text, coding);
  if (!now.Unicode) return offer;
  const std::u16string replaced = ReplaceGsmLookAlikes(text);
  offer.After = CountSms(replaced, coding);
  if (offer.After.Unicode) return offer;
  offer.Available = true;
  offer.PartsSaved = now.Parts - offer.After.Parts;
  return offer;
}

TSmsCounterText SmsCounterText(const TSmsCount& count, const TGsmOffer& offer) {
  TSmsCounterText t;
  const std::u16string sms = u" · " + Number(count.Parts) + u" SMS";
  // The reader counts characters; the SMS counts septets or UTF-16 units. Where they differ, both show.
  const bool differ = count.Characters != count.Units;
  if (count.Parts == 1) {
    t.Count = differ ? Number(count.Characters) + u" Zeichen, " + Number(count.Units) + u" / " +
                           Number(count.SingleLimit) + u" Stellen" + sms
                     : Number(count.Units) + u" / " + Number(count.SingleLimit) + sms;
    t.CountShort = Number(count.Units) + u"/" + Number(count.SingleLimit) + sms;
  } else {
    t.Count = differ ? Number(count.Characters) + u" Zeichen, " + Number(count.Units) + u" Stellen" + sms
                     : Number(count.Characters) + u" Zeichen" + sms;
    t.CountShort = Number(count.Characters) + u" Zeichen" + sms;
  }
  if (count.UnicodeByGateway) {
    t.Reason = u"Anbieter sendet immer Unicode";
    t.ReasonShort = u"immer Unicode";
  } else if (count.Unicode) {
    const std::u16string what = DescribeCharacter(count.Culprit);
    const bool quoted = what.rfind(u"„", 0) == 0;
    t.Reason = (quoted ? u"Unicode wegen " : u"Unicode wegen: ") + what;
    t.ReasonShort = u"Unicode: " + (quoted ? what.substr(1, what.size() - 2) : what);
  }
  if (offer.Available) {
    t.Offer = offer.PartsSaved > 0 ? u"In GSM umwandeln (spart " + Number(offer.PartsSaved) + u" SMS)"
                                   : u"In GSM umwandeln (" + Number(offer.After.SingleLimit) + u" statt " +
                                         Number(count.SingleLimit) + u" Zeichen)";
    t.OfferShort = u"In GSM umwandeln";
  }
  return t;
}

std::u16string FormatSmsCount(const TSmsCount& count) {
  const TSmsCounterText t = SmsCounterText(count);
  return t.Reason.empty() ? t.Count : t.Count + u" (" + t.Reason + u")";
}
