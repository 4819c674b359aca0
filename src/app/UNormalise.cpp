#include "app/UNormalise.h"

#include "util/Ustrutils.h"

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

std::string NormaliseNumber(const std::string& typed, const std::string& countryCode) {
  std::string n;
  for (char c : TrimControl(typed))
    if ((c >= '0' && c <= '9') || c == '+') n += c;
  if (n.empty()) return n;
  // "+49 171" and "0049 171" are both international: the country code is already there and a foreign
  // number must not get ours in front of it.
  if (n[0] == '+') return n.substr(1, 100);
  if (n.compare(0, 2, "00") == 0) return n.substr(2, 100);
  if (n.compare(0, countryCode.size(), countryCode) != 0) {
    if (n[0] == '0') n = n.substr(1, 100);
    n = countryCode + n;
  }
  return n;
}
