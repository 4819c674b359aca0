#include "util/USmsCount.h"

#include <vector>

namespace {

constexpr int kGsmSingle = 160, kGsmPart = 153;
constexpr int kUcs2Single = 70, kUcs2Part = 67;

// The GSM 7-bit default alphabet.
constexpr std::u16string_view kBasic =
    u"@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
    u"¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà";
// The extension table: an escape septet and the character's own.
constexpr std::u16string_view kExtension = u"\f^{}\\[~]|€";

// Septets of one character in the default alphabet, 0 when it is not in it.
int Septets(char16_t c) {
  if (kBasic.find(c) != std::u16string_view::npos) return 1;
  if (kExtension.find(c) != std::u16string_view::npos) return 2;
  return 0;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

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

}  // namespace

TSmsCount CountSms(std::u16string_view text) {
  TSmsCount count;
  std::vector<int> septets, units;
  int septetTotal = 0, unitTotal = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      c = u' ';
      ++i;
    }
    const bool pair = IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
    const int width = pair ? 2 : 1;
    const int s = pair ? 0 : Septets(c);
    if (s == 0 && !count.Unicode) {
      count.Unicode = true;
      count.Culprit = std::u16string(text.substr(i, static_cast<size_t>(width)));
    }
    septets.push_back(s);
    septetTotal += s;
    units.push_back(width);
    unitTotal += width;
    i += static_cast<size_t>(width - 1);
  }
  if (count.Unicode) {
    count.Units = unitTotal;
    count.SingleLimit = kUcs2Single;
    count.Parts = PartsFor(units, unitTotal, kUcs2Single, kUcs2Part);
  } else {
    count.Units = septetTotal;
    count.SingleLimit = kGsmSingle;
    count.Parts = PartsFor(septets, septetTotal, kGsmSingle, kGsmPart);
  }
  return count;
}

std::u16string FormatSmsCount(const TSmsCount& count) {
  std::u16string s = Number(count.Units);
  if (count.Parts == 1)
    s += u" / " + Number(count.SingleLimit) + u" · 1 SMS";
  else
    s += u" Zeichen · " + Number(count.Parts) + u" SMS";
  if (count.Unicode) s += u" (Unicode wegen „" + count.Culprit + u"“)";
  return s;
}
