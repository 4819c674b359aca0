// Utf8Encode over any 16-bit text: the result is well-formed UTF-8 and decodes to the same text, with a lone
// surrogate (which has no UTF-8 form) as U+FFFD.
#include <cstdint>
#include <cstring>
#include <string>

#include "util/UTextCoding.h"
#include "util/Ustrutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  const std::string utf8 = Utf8Encode(text);
  if (!IsValidUtf8(utf8)) __builtin_trap();
  std::u16string want = text;
  for (size_t i = 0; i < want.size(); ++i) {
    const char16_t c = want[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < want.size() && want[i + 1] >= 0xDC00 && want[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      want[i] = u'\xFFFD';
  }
  if (Utf8ToUtf16(utf8) != want) __builtin_trap();
  return 0;
}
