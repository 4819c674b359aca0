/*
 * Converts text between the ANSI code page, UTF-16 and UTF-8, with UTF-16 in the middle. Each
 * conversion calls the platform converter twice: first with no buffer to learn the output length,
 * then into a string of exactly that size. Utf8ToAnsi and AnsiToUtf8 chain two such steps.
 */
#include "util/UAnsi.h"

#include <windows.h>

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return std::string();
  // char16_t and wchar_t are both 16-bit UTF-16 units on Windows, so the buffer is passed as is.
  const auto* w = reinterpret_cast<const wchar_t*>(text.data());
  const int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {
std::u16string ToWide(UINT codePage, std::string_view text) {
  // Empty input returns at once, so the length query is never asked about zero characters.
  if (text.empty()) return std::u16string();
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<wchar_t*>(out.data()),
                      n);
  return out;
}
}  // namespace

std::u16string AnsiToWide(std::string_view text) { return ToWide(CP_ACP, text); }
std::u16string Utf8ToWide(std::string_view text) { return ToWide(CP_UTF8, text); }
std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToWide(text)); }

std::string AnsiToUtf8(std::string_view text) {
  const std::u16string w = AnsiToWide(text);
  if (w.empty()) return std::string();
  const auto* p = reinterpret_cast<const wchar_t*>(w.data());
  const int n = WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, p, static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}
