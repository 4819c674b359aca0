// Conversions between the program's 8-bit text (the ANSI code page, Windows-1252), UTF-16 and UTF-8.
#pragma once

#include <string>
#include <string_view>

std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);
std::u16string Utf8ToWide(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
