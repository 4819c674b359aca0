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
      {u"e\u0301!", 3, 1, true, u"e\u0301"},  // the letter with its accent is one character
      {u"🇩🇪", 4, 1, true, u"🇩🇪"},             // a flag is two regional indicators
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
      {u"a\r\n\r\nb", 4, 1, false, u""},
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
    EXPECT_FALSE(got.UnicodeByGateway) << name;
  }
}

TEST(SmsCount, CounterLine) {
  struct Case {
    std::u16string text;
    std::u16string line;
  } cases[] = {
      {u"Hallo", u"5 / 160 · 1 SMS"},
      {Repeat(u'a', 200), u"200 Zeichen · 2 SMS"},
      {u"Geht’s", u"6 / 70 · 1 SMS (Unicode wegen „’“)"},
      {u"😀" + Repeat(u'a', 73), u"74 Zeichen, 75 Stellen · 2 SMS (Unicode wegen „😀“)"},
      // The reader counts characters, the SMS septets: both are said where they differ.
      {Repeat(u'€', 81), u"81 Zeichen, 162 Stellen · 2 SMS"},
      {u"10 €", u"4 Zeichen, 5 / 160 Stellen · 1 SMS"},
      // Invisible and easily mistaken characters are named; a flag or an emoji sequence is named whole.
      {u"Termin\u00A0morgen", u"13 / 70 · 1 SMS (Unicode wegen: geschütztes Leerzeichen)"},
      {u"a\tb", u"3 / 70 · 1 SMS (Unicode wegen: Tabulator)"},
      {u"Cafe\u0301", u"4 Zeichen, 5 / 70 Stellen · 1 SMS (Unicode wegen: U+0301)"},
      {u"Gruß 🇩🇪", u"6 Zeichen, 9 / 70 Stellen · 1 SMS (Unicode wegen „🇩🇪“)"},
      {u"👨\u200D👩\u200D👧 da",
       u"4 Zeichen, 11 / 70 Stellen · 1 SMS (Unicode wegen „👨\u200D👩\u200D👧“)"},
      {u"👍🏽 ok", u"4 Zeichen, 7 / 70 Stellen · 1 SMS (Unicode wegen „👍🏽“)"},
      {u"1\uFE0F\u20E3", u"1 Zeichen, 3 / 70 Stellen · 1 SMS (Unicode wegen „1\uFE0F\u20E3“)"},
      {u"x\u200By", u"3 / 70 · 1 SMS (Unicode wegen: Leerzeichen ohne Breite)"},
      {u"x\x07", u"2 / 70 · 1 SMS (Unicode wegen: Steuerzeichen U+0007)"},
      {u"x\u200Ey", u"3 / 70 · 1 SMS (Unicode wegen: U+200E)"},
  };
  // Compared outside the macros: their text is narrow, and an emoji has no Windows-1252 form.
  for (const auto& c : cases) {
    const bool same = FormatSmsCount(CountSms(c.text)) == c.line;
    EXPECT_TRUE(same) << Narrow(c.line);
  }
}

TEST(SmsCount, GatewayThatAlwaysSendsUnicode) {
  // Such a gateway sends even a plain German text as UCS-2: 70 per SMS, 67 per part, whatever the text.
  const TSmsCoding unicode{true, 67};
  const TSmsCount plain = CountSms(Repeat(u'a', 100), unicode);
  EXPECT_TRUE(plain.Unicode);
  EXPECT_TRUE(plain.UnicodeByGateway);
  EXPECT_EQ(plain.Parts, 2);
  EXPECT_EQ(plain.SingleLimit, 70);
  EXPECT_TRUE(FormatSmsCount(plain) == u"100 Zeichen · 2 SMS (Anbieter sendet immer Unicode)");
  EXPECT_EQ(CountSms(Repeat(u'a', 70), unicode).Parts, 1);
  EXPECT_EQ(CountSms(Repeat(u'a', 135), unicode).Parts, 3);
  // A gateway that cuts its UCS-2 parts at 66 units: 133 units need three parts there, two elsewhere.
  const std::u16string polish = u"\u0142" + Repeat(u'a', 132);  // a Polish l with stroke first
  EXPECT_EQ(CountSms(polish, TSmsCoding{false, 66}).Parts, 3);
  EXPECT_EQ(CountSms(polish).Parts, 2);
  EXPECT_FALSE(CountSms(u"Hallo", TSmsCoding{false, 66}).Unicode);
  EXPECT_FALSE(GsmLookAlikeOffer(u"Geht’s", unicode).Available) << "nothing to gain with that gateway";
  // A character that needs Unicode anyway is still the reason named.
  const TSmsCount apostrophe = CountSms(u"Geht’s", unicode);
  EXPECT_FALSE(apostrophe.UnicodeByGateway);
  EXPECT_TRUE(FormatSmsCount(apostrophe) == u"6 / 70 · 1 SMS (Unicode wegen „’“)");
}

TEST(SmsCount, LookAlikeTable) {
  // Each entry alone makes a text Unicode; replaced, the text is GSM and reads the same.
  for (const TGsmLookAlike& entry : GsmLookAlikes()) {
    const std::u16string text = u"Termin " + std::u16string(1, entry.From) + u" morgen";
    const std::string name = "U+" + std::to_string(static_cast<int>(entry.From));
    EXPECT_TRUE(CountSms(text).Unicode) << name << " is GSM already: no look-alike";
    const std::u16string replaced = ReplaceGsmLookAlikes(text);
    EXPECT_TRUE(replaced == u"Termin " + std::u16string(entry.To) + u" morgen") << name;
    EXPECT_FALSE(CountSms(replaced).Unicode) << name;
    EXPECT_TRUE(GsmLookAlikeOffer(text).Available) << name;
  }
  EXPECT_TRUE(ReplaceGsmLookAlikes(u"„Geht’s?“ – ja…") == u"\"Geht's?\" - ja...");
  const std::u16string others = u"Grüße, \u0141ukasz \U0001F600";
  EXPECT_TRUE(ReplaceGsmLookAlikes(others) == others) << "nothing else is touched";
}

TEST(SmsCount, LookAlikeOffer) {
  // One character without a GSM equivalent keeps the text Unicode: then there is no offer.
  const std::u16string withName = u"Geht’s, \u0141ukasz?", withEmoji = u"Geht’s \U0001F600";
  EXPECT_FALSE(GsmLookAlikeOffer(withName).Available);
  EXPECT_FALSE(GsmLookAlikeOffer(withEmoji).Available);
  EXPECT_FALSE(GsmLookAlikeOffer(u"Geht es?").Available) << "GSM already";
  // 100 characters with one apostrophe: two UCS-2 parts now, one GSM SMS after.
  const std::u16string text = u"Geht’s" + Repeat(u'a', 94);
  const TGsmOffer offer = GsmLookAlikeOffer(text);
  ASSERT_TRUE(offer.Available);
  EXPECT_EQ(offer.PartsSaved, 1);
  EXPECT_EQ(offer.After.Parts, 1);
  EXPECT_TRUE(SmsCounterText(CountSms(text), offer).Offer == u"In GSM umwandeln (spart 1 SMS)");
  // A short text costs one SMS either way; the offer says what it gains instead.
  const TGsmOffer small = GsmLookAlikeOffer(u"Geht’s?");
  EXPECT_EQ(small.PartsSaved, 0);
  EXPECT_TRUE(SmsCounterText(CountSms(u"Geht’s?"), small).Offer == u"In GSM umwandeln (160 statt 70 Zeichen)");
  EXPECT_TRUE(SmsCounterText(CountSms(u"Geht’s?"), small).OfferShort == u"In GSM umwandeln");
  EXPECT_TRUE(SmsCounterText(CountSms(u"Geht’s?")).Offer.empty());
}

TEST(SmsCount, ShortForms) {
  const TSmsCounterText t = SmsCounterText(CountSms(u"Geht’s"));
  EXPECT_TRUE(t.CountShort == u"6/70 · 1 SMS");
  EXPECT_TRUE(t.ReasonShort == u"Unicode: ’");
  const TSmsCounterText named = SmsCounterText(CountSms(u"a\u00A0b"));
  EXPECT_TRUE(named.ReasonShort == u"Unicode: geschütztes Leerzeichen");
  EXPECT_TRUE(SmsCounterText(CountSms(Repeat(u'€', 81))).CountShort == u"81 Zeichen · 2 SMS");
  EXPECT_TRUE(SmsCounterText(CountSms(u"Hallo")).Reason.empty());
}
