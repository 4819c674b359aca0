#include "app/UNormalise.h"

#include <algorithm>
#include <cstring>

#include "util/Ustrutils.h"

namespace {

// The bounds are meant to catch what cannot be a number, never to refuse a real one:
// - Some territories have national numbers of four digits (Niue +683, Tokelau +690), and several have
//   five or six (Falkland Islands, St Helena, Cook Islands, Faroe Islands, Greenland, Andorra, New
//   Caledonia). So four digits after the country code is the least taken, for every country.
// - ITU-T E.164 limits a number to 15 digits, country code included; more are two numbers run together.
constexpr size_t kMinNationalDigits = 4;
constexpr size_t kMaxE164Digits = 15;

// Countries whose numbers begin with "0" also when dialled from abroad: the "0" after their country code
// is part of the number, not a trunk prefix (Italy, San Marino, Vatican City, Côte d'Ivoire, Benin,
// Gabon, Republic of the Congo).
constexpr const char* kKeepZeroCountries[] = {"39", "378", "379", "225", "229", "241", "242"};

// The length of the country code at the start of an international number. E.164 country codes form a
// prefix code: "1" and "7" stand alone, the two-digit codes are these, every other code has three digits.
size_t CountryCodeLength(const std::string& digits) {
  if (digits.empty()) return 0;
  if (digits[0] == '1' || digits[0] == '7') return 1;
  static const char* const kTwoDigit[] = {"20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41",
                                          "43", "44", "45", "46", "47", "48", "49", "51", "52", "53", "54",
                                          "55", "56", "57", "58", "60", "61", "62", "63", "64", "65", "66",
                                          "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98"};
  for (const char* code : kTwoDigit)
    if (digits.compare(0, 2, code) == 0) return 2;
  return 3;
}

bool KeepsZero(const std::string& countryCode) {
  return std::any_of(std::begin(kKeepZeroCountries), std::end(kKeepZeroCountries),
                     [&](const char* code) { return countryCode == code; });
}

std::string Quoted(const std::string& typed) {
  constexpr size_t kMaxShown = 40;
  return "„" + (typed.size() > kMaxShown ? typed.substr(0, kMaxShown) + "..." : typed) + "“";
}

TNumberCheck Refused(const std::string& reason) {
  TNumberCheck check;
  check.Refusal = reason;
  return check;
}

}  // namespace

std::u16string NormaliseText(const std::u16string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] <= 32) ++begin;
  while (end > begin && text[end - 1] <= 32) --end;
  std::u16string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] == u' ' && !out.empty() && out.back() == u' ') continue;
    out += text[i];
  }
  return out;
}

TNumberCheck CheckNumber(const std::string& typed, const std::string& countryCode) {
  const std::string shown = TrimControl(typed);
  std::string n;
  for (char c : shown)
    if ((c >= '0' && c <= '9') || c == '+') n += c;
  if (n.empty()) return TNumberCheck();
  if (n.find('+', 1) != std::string::npos)
    return Refused(Quoted(shown) + " enthält ein „+“ mitten in der Nummer – sind zwei Nummern eingefügt? "
                                   "Bitte nur eine Nummer eingeben.");
  // "+49 171" and "0049 171" are both international: the country code is already there and a foreign
  // number must not get ours in front of it.
  std::string code, national;
  if (n[0] == '+' || n.compare(0, 2, "00") == 0) {
    const std::string rest = n.substr(n[0] == '+' ? 1 : 2);
    if (rest.empty() || rest[0] == '0')
      return Refused(Quoted(shown) + " ist keine gültige Nummer: nach „+“ oder „00“ muss die Ländervorwahl "
                                     "folgen. Bitte die Nummer prüfen.");
    const size_t length = std::min(CountryCodeLength(rest), rest.size());
    code = rest.substr(0, length);
    national = rest.substr(length);
  } else if (!countryCode.empty() && n.compare(0, countryCode.size(), countryCode) == 0) {
    code = countryCode;
    national = n.substr(countryCode.size());
  } else {
    code = countryCode;
    national = n[0] == '0' ? n.substr(1) : n;
  }
  // The "0" that is dialled only at home, written after the country code as "(0)" or plainly.
  if (!national.empty() && national[0] == '0' && !KeepsZero(code)) national.erase(0, 1);
  if (national.size() < kMinNationalDigits)
    return Refused(Quoted(shown) + " ist zu kurz für eine Telefonnummer. Bitte die Nummer prüfen.");
  if (code.size() + national.size() > kMaxE164Digits)
    return Refused(Quoted(shown) + " hat mehr als 15 Ziffern und kann keine Telefonnummer sein – sind zwei "
                                   "Nummern eingefügt? Bitte die Nummer prüfen.");
  TNumberCheck check;
  check.Number = code + national;
  return check;
}

std::string NormaliseNumber(const std::string& typed, const std::string& countryCode) {
  return CheckNumber(typed, countryCode).Number;
}
