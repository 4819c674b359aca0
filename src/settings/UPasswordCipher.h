// Password scrambling of the settings file. The suite's own tools read and write the same file, so the
// keying, the byte step and the stored form (three decimal digits per byte) must stay exactly as they
// are: changing any of them makes stored passwords unreadable for one side.
// No Win32 here, so this can also be built natively for fuzzing.
#pragma once

#include <cstdint>
#include <string>

// The key every caller passes.
inline constexpr const char* kPasswordKey = "qkbw";

// The cipher state: a permutation of the byte values, two indices and a feedback byte.
class TPasswordCipher {
 public:
  // key must hold at least one byte.
  explicit TPasswordCipher(const std::string& key);
  ~TPasswordCipher();

  uint8_t Encipher(uint8_t plain);
  uint8_t Decipher(uint8_t cipher);

 private:
  uint8_t Step(uint8_t b);  // the key byte for the next position, advancing the state

  uint8_t S[256];
  uint8_t FI = 0;
  uint8_t FJ = 0;
  uint8_t FF = 0;
};

// Plain text to its stored form; "" gives "".
std::string EncodePassword(const std::string& plain, const std::string& key);
// Stored form to plain text. Groups of three characters from the start; a trailing group of one or two
// characters is ignored; a group that is not a number counts as 0; only the low 8 bits are used.
std::string DecodePassword(const std::string& stored, const std::string& key);
