// The password decoder reading any stored text, and the cipher's round trip: every byte string encodes to
// three digits per byte and decodes back to itself.
#include <cstdint>
#include <string>

#include "settings/UPasswordCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)DecodePassword(text, kPasswordKey);
  const std::string stored = EncodePassword(text, kPasswordKey);
  if (stored.size() != 3 * text.size()) __builtin_trap();
  if (stored.find_first_not_of("0123456789") != std::string::npos) __builtin_trap();
  if (DecodePassword(stored, kPasswordKey) != text) __builtin_trap();
  return 0;
}
