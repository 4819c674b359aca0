/*
 * Scrambles settings passwords one byte at a time with a keyed state that moves on at every byte.
 * The constructor mixes the key into a permutation of the 256 byte values. Each Encipher or
 * Decipher call steps that state once and feeds the plain byte back into it. EncodePassword and
 * DecodePassword wrap this in the stored form of three digits per byte. Since the state depends on
 * every earlier plain byte, a text must be deciphered from its first byte, with a new cipher built
 * from the same key.
 */
#include "settings/UPasswordCipher.h"

#include <cstring>
#include <stdexcept>

TPasswordCipher::TPasswordCipher(const std::string& key) {
  if (key.empty()) throw std::invalid_argument("empty password key");
  uint8_t k[256];
  uint32_t x = 0;
  for (int n = 0; n < 256; ++n) {
    S[n] = static_cast<uint8_t>(n);
    const uint8_t c = static_cast<uint8_t>(key[static_cast<size_t>(n) % key.size()]) ^ static_cast<uint8_t>(x);
    k[n] = c;
    // x stays at most 2147483647 after the modulus and the +1, so adding at most 257 × 255 cannot
    // wrap the 32-bit value.
    x = ((x + 257u * c) % 2147483647u) + 1u;
  }
  FI = 0;
  FJ = 0;
  // The feedback byte and the first swap index both come from the final x, so they depend on every
  // key byte.
  FF = static_cast<uint8_t>(x >> 8);
  uint8_t m = static_cast<uint8_t>(x);
  for (int n = 0; n < 256; ++n) {
    m = static_cast<uint8_t>(m + S[n] + k[n]);
    const uint8_t t = S[n];
    S[n] = S[m];
    S[m] = t;
  }
  // The scratch copy of the key material does not outlive the keying.
  volatile uint8_t* wipe = k;
  for (int n = 0; n < 256; ++n) wipe[n] = 0;
}

TPasswordCipher::~TPasswordCipher() {
  volatile uint8_t* wipe = S;
  for (int n = 0; n < 256; ++n) wipe[n] = 0;
}

uint8_t TPasswordCipher::Step(uint8_t) {
  FI = static_cast<uint8_t>(FI + 1);
  const uint8_t t = S[FI];
  FJ = static_cast<uint8_t>(FJ + t);
  S[FI] = S[FJ] ^ FF;
  S[FJ] = static_cast<uint8_t>(t - FF);  // when FI == FJ this assignment is the one that stays
  return S[static_cast<uint8_t>(t + S[FI])];
}

uint8_t TPasswordCipher::Encipher(uint8_t plain) {
  const uint8_t out = plain ^ Step(plain);
  FF ^= plain;
  return out;
}

uint8_t TPasswordCipher::Decipher(uint8_t cipher) {
  const uint8_t out = cipher ^ Step(cipher);
  // Decipher feeds back the recovered plain byte, the same value Encipher fed back, so both sides'
  // states stay in step.
  FF ^= out;
  return out;
}

std::string EncodePassword(const std::string& plain, const std::string& key) {
  std::string stored;
  if (plain.empty()) return stored;
  TPasswordCipher cipher(key);
  stored.reserve(plain.size() * 3);
  for (const char ch : plain) {
    const unsigned v = cipher.Encipher(static_cast<uint8_t>(ch));
    // Each byte becomes three decimal digits with leading zeros: 7 gives "007", 255 gives "255".
    stored += static_cast<char>('0' + v / 100);
    stored += static_cast<char>('0' + v / 10 % 10);
    stored += static_cast<char>('0' + v % 10);
  }
  return stored;
}

namespace {

// One stored group as a whole number (an optional sign, then digits); anything else counts as 0.
// A damaged entry so decodes to some bytes instead of failing.
int GroupValue(const std::string& g) {
  size_t p = 0;
  const bool negative = !g.empty() && g[0] == '-';
  if (!g.empty() && (g[0] == '-' || g[0] == '+')) p = 1;
  if (p == g.size()) return 0;
  int v = 0;
  for (; p < g.size(); ++p) {
    if (g[p] < '0' || g[p] > '9') return 0;
    v = v * 10 + (g[p] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

std::string DecodePassword(const std::string& stored, const std::string& key) {
  std::string plain;
  const size_t groups = stored.size() / 3;
  // Fewer than three characters give an empty text before any cipher is built, so an empty key
  // raises only when there is something to decode.
  if (groups == 0) return plain;
  TPasswordCipher cipher(key);
  plain.reserve(groups);
  for (size_t g = 0; g < groups; ++g) {
    // Masking keeps the low 8 bits: the group "-12" gives 244, and "ab1" gives 0.
    const uint8_t b = static_cast<uint8_t>(static_cast<unsigned>(GroupValue(stored.substr(g * 3, 3))) & 0xFF);
    plain += static_cast<char>(cipher.Decipher(b));
  }
  return plain;
}
