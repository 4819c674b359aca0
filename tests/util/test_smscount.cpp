#include <gtest/gtest.h>

#include "util/USmsCount.h"

namespace {
std::u16string Repeat(char16_t c, int n) { return std::u16string(static_cast<size_t>(n), c); }
std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '#';
  return out;
}
}  // namespace

TEST(SmsCount, Table) {
  struct Case {
    std::u16string text;
    int units, parts;
    bool unicode;
    std::u16string culprit;
  } cases[] = {
      {u"", 0, 1, false, u""},
      {Repeat(u'a', 160), 160, 1, false, u""},
      {Repeat(u'a', 161), 161, 2, false, u""},
      {Repeat(u'a', 306), 306, 2, false, u""},
      {Repeat(u'a', 307), 307, 3, false, u""},
      {u"Grüße @ Ärztin: 10 £, Ç", 23, 1, false, u""},
      {u"€[^", 6, 1, false, u""},  // extension characters take two septets
      {Repeat(u'a', 158) + u"€", 160, 1, false, u""},
      {Repeat(u'a', 159) + u"€", 161, 2, false, u""},
      // An escape and its character stay in one part: the euro sign cannot straddle the first boundary.
      {Repeat(u'a', 152) + u"€" + Repeat(u'a', 152), 306, 3, false, u""},
      {u"a\r\nb", 3, 1, false, u""},  // CR LF goes out as one blank
      {u"Łukasz" + Repeat(u'a', 64), 70, 1, true, u"Ł"},
      {u"ł" + Repeat(u'a', 70), 71, 2, true, u"ł"},
      {u"ł" + Repeat(u'a', 133), 134, 2, true, u"ł"},
      {u"ł" + Repeat(u'a', 134), 135, 3, true, u"ł"},
      {u"😀", 2, 1, true, u"😀"},  // outside the BMP: two units
      {u"Hallo 😀 ł", 10, 1, true, u"😀"},
      {Repeat(u'a', 66) + u"😀" + Repeat(u'a', 66), 134, 3, true, u"😀"},  // the pair is never split
      {u"Geht’s?", 7, 1, true, u"’"},
      {u"ça", 2, 1, true, u"ç"},
  };
  for (const auto& c : cases) {
    const TSmsCount got = CountSms(c.text);
    const std::string name = Narrow(c.text).substr(0, 20) + " (" + std::to_string(c.text.size()) + ")";
    EXPECT_EQ(got.Units, c.units) << name;
    EXPECT_EQ(got.Parts, c.parts) << name;
    EXPECT_EQ(got.Unicode, c.unicode) << name;
    EXPECT_EQ(got.SingleLimit, c.unicode ? 70 : 160) << name;
    EXPECT_TRUE(got.Culprit == c.culprit) << name;
  }
}

TEST(SmsCount, CounterLine) {
  EXPECT_TRUE(FormatSmsCount(CountSms(u"Hallo")) == u"5 / 160 · 1 SMS");
  EXPECT_TRUE(FormatSmsCount(CountSms(Repeat(u'a', 200))) == u"200 Zeichen · 2 SMS");
  EXPECT_TRUE(FormatSmsCount(CountSms(u"Geht’s")) == u"6 / 70 · 1 SMS (Unicode wegen „’“)");
  // Outside the macros: their text is narrow, and an emoji has no Windows-1252 form.
  const std::u16string emoji = u"😀" + Repeat(u'a', 73), want = u"75 Zeichen · 2 SMS (Unicode wegen „😀“)";
  EXPECT_TRUE(FormatSmsCount(CountSms(emoji)) == want);
}
