#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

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
      // UTF-16 with its byte-order mark, in either byte order; a lone surrogate and an odd byte at the end.
      {"\xFF\xFEG\0r\0\xFC\0\xDF\0" "e\0"s, u"Grüße"},
      {"\xFE\xFF\0G\0r\0\xFC\0\xDF\0" "e"s, u"Grüße"},
      {"\xFF\xFE\x3D\xD8\x00\xDE\x3D\xD8" "a\0x"s, u"😀\xFFFD" "a"},
      {"\xFF\xFE", u""},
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

// An HTTP answer in the charset it declares, else UTF-8 when valid, else Windows-1252.
TEST(TextCoding, AnswerTextInItsDeclaredCharset) {
  struct Case {
    std::string bytes;
    const char* contentType;
    std::u16string text;
  } cases[] = {
      {"Guthaben ungen\xC3\xBCgend", "text/plain; charset=utf-8", u"Guthaben ungenügend"},
      {"Guthaben ungen\xC3\xBCgend", "text/plain", u"Guthaben ungenügend"},  // undeclared, valid UTF-8
      {"Guthaben ungen\xC3\xBCgend", "", u"Guthaben ungenügend"},
      {"Guthaben ungen\xFCgend", "", u"Guthaben ungenügend"},  // undeclared, not UTF-8: Windows-1252
      {"Guthaben ungen\xFCgend", "text/plain; charset=UTF-8", u"Guthaben ungenügend"},  // wrongly declared
      {"\xC3\xBC", "text/html; charset=ISO-8859-1", u"Ã¼"},  // what it declares counts
      {"\x80 \x84x\x93", "text/plain;charset=iso-8859-1", u"€ „x“"},  // Latin-1 read as browsers read it
      {"\x80 \xA4 \xBD", "text/plain; charset=\"ISO-8859-15\"", u"\u0080 € œ"},
      {"\x80", "application/xml; charset='windows-1252'", u"€"},
      {"h\0i\0\x3D\xD8\x00\xDE"s, "text/plain; charset=utf-16le", u"hi😀"},
      {"\xFE\xFF\0h\0i"s, "text/plain; charset=utf-16", u"hi"},
      {"\xD0\x96", "text/plain; format=flowed; charset=koi8-r", u"Ж"},  // unknown to us: as if undeclared
      {"\xF0\x9F\x98\x80", "application/json", u"😀"},
      {"a\xFF" "b", "text/plain; xcharset=utf-8", u"aÿb"},  // not the charset parameter
      {"", "text/plain; charset=utf-8", u""},
  };
  for (const auto& c : cases) EXPECT_TRUE(DecodeAnswerText(c.bytes, c.contentType) == c.text) << c.bytes << " | " << c.contentType;
}
