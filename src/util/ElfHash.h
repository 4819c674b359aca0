// The classic ELF hash over character codes. The message container's name index and the unique numbers
// that name log files both use it, so it lives here once. Works on 8-bit and 16-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <typename Char>
constexpr uint32_t ElfHash(const Char* text, size_t length) noexcept {
  using Unsigned = std::make_unsigned_t<Char>;
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) {
    h = (h << 4) + static_cast<uint32_t>(static_cast<Unsigned>(text[i]));
    const uint32_t g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

template <typename String>
constexpr uint32_t ElfHash(const String& text) noexcept {
  return ElfHash(text.data(), text.size());
}
