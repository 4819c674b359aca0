#include <gtest/gtest.h>

#include "util/UTextCoding.h"

// Files the user saves with any editor: UTF-8 with or without a byte-order mark, or Windows-1252.
TEST(TextCoding, UserTextEitherEncoding) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"Gr\xC3\xBC\xC3\x9F" "e", u"Grüße"},                  // UTF-8 without mark
      {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F" "e", u"Grüße"},      // with mark, which is dropped
      {"\xEF\xBB\xBFHallo", u"Hallo"},
      {"Gr\xFC\xDF" "e \x80 \x93x\x94", u"Grüße € “x”"},     // Windows-1252
      {"Hallo\r\nWelt", u"Hallo\r\nWelt"},                   // ASCII reads the same either way
      {"\xC3\xBC \xFC", u"Ã¼ ü"},                             // not valid UTF-8 as a whole: Windows-1252
      {"\xC0\xAF", u"À¯"},                                    // overlong form is not UTF-8
      {"\xED\xA0\x80", u"í\u00A0€"},                            // nor is an encoded surrogate
      {"\xF0\x9F\x98\x80 \xC5\x81", u"😀 Ł"},
      {"\x81\x8D", u"\x81\x8D"},                              // bytes Windows-1252 leaves undefined
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_TRUE(DecodeUserText(c.bytes) == c.text) << c.bytes;
}

TEST(TextCoding, StoredAsWindows1252WhenItFits) {
  std::string ansi;
  EXPECT_TRUE(Utf16ToCp1252(u"Grüße € „x“", &ansi));
  EXPECT_EQ(ansi, "Grüße € „x“");  // the build makes this literal Windows-1252
  const std::u16string lukasz = u"Łukasz 😀";  // outside the macros, whose text is narrow
  EXPECT_FALSE(Utf16ToCp1252(lukasz, &ansi));
  EXPECT_EQ(ansi, "?ukasz ?");
  EXPECT_EQ(EncodeUserText(u"Grüße"), "Grüße");
  EXPECT_EQ(EncodeUserText(lukasz), "\xC5\x81ukasz \xF0\x9F\x98\x80");
  for (const std::u16string text : {u"Grüße € „x“", u"Łukasz 😀\r\nzwei"})
    EXPECT_TRUE(DecodeUserText(EncodeUserText(text)) == text);
}
