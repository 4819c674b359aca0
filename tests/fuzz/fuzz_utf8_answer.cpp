// The UTF-8 decoding of gateway answers. Only well-formed UTF-8 counts as UTF-8, so a text that passes the
// check decodes to characters that encode back to exactly its bytes (no overlong form, surrogate or stray
// byte slips through); anything else falls back to the raw bytes, and the lenient decoder marks it. An
// answer read in any charset it may declare, and a user's file with any byte-order mark, come out as
// well-formed UTF-16 too.
#include <cstdint>
#include <string>

#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

namespace {

// Surrogates come only in pairs.
void CheckPairs(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) __builtin_trap();
      ++i;
    } else if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = IsValidUtf8(bytes);
  const std::u16string text = Utf8ToUtf16(bytes);
  CheckPairs(text);
  for (const char* type : {"", "text/plain; charset=utf-8", "text/plain; charset=UTF-16", "text/plain; charset=utf-16be",
                           "text/xml; charset=\"iso-8859-15\"", "text/html; charset=windows-1252"})
    CheckPairs(DecodeAnswerText(bytes, type));
  CheckPairs(DecodeUserText(bytes));
  if (valid && Utf8Encode(text) != bytes) __builtin_trap();
  if (!valid && text.find(u'\xFFFD') == std::u16string::npos) __builtin_trap();
  return 0;
}
