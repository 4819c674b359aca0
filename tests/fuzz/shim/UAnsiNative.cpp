// The program's 8-bit conversions for the native fuzz build: the process code page is Windows-1252, which
// UTextCoding's own table covers without the platform.
#include "util/UAnsi.h"
#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  Utf16ToCp1252(text, &out);
  return out;
}
std::u16string AnsiToWide(std::string_view text) { return Cp1252ToUtf16(text); }
std::u16string Utf8ToWide(std::string_view text) { return Utf8ToUtf16(text); }
std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToWide(text)); }
std::string AnsiToUtf8(std::string_view text) { return Utf8Encode(AnsiToWide(text)); }
