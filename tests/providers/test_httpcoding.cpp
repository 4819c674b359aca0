/*
 * Pins URLEncode, Base64Encode and MD5Hex to fixed outputs, comparing whole strings so that any
 * change in the escaped set, hex case, padding or line wrapping fails a test.
 */
#include <gtest/gtest.h>

#include "providers/UHttpCoding.h"

namespace {

TEST(URLEncode, KeepsOnlyTheUnreservedSet) {
  // Space becomes '+', and every byte outside letters, digits and !$'()*-.@_ becomes %XX in
  // uppercase hex, '~' and each byte of a multibyte character included. The control row is built
  // with length 5 so its NUL byte is kept.
  const struct {
    std::string In, Out;
  } cases[] = {
      {"a b~c", "a+b%7Ec"},
      {"50% (2x)", "50%25+(2x)"},
      {"Gr\xC3\xBC\xC3\x9F" "e & mehr!", "Gr%C3%BC%C3%9Fe+%26+mehr!"},
      {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
      {"\"#&+,/:;<=>?[\\]^`{|}", "%22%23%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {std::string("\r\n\t\x00\x7F", 5), "%0D%0A%09%00%7F"},
      {"", ""},
  };
  // The input is streamed so a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(URLEncode(c.In), c.Out) << c.In;
}

TEST(Base64Encode, Rfc4648VectorsWithoutLineBreaks) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(Base64Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("user:pass"), "dXNlcjpwYXNz");
  // 100 bytes are 33 full groups plus one byte, so 136 characters ending in '==', with no line
  // break inside.
  EXPECT_EQ(Base64Encode(std::string(100, 'x')),
            "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
            "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Base64Encode(all),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xN"
            "Tk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqb"
            "nJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp"
            "6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
}

// Digests come out as 32 lowercase hex digits.
TEST(MD5Hex, Rfc1321Vectors) {
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(MD5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(MD5Hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
}

}  // namespace
