// What happens to the typed number and text before a send. No window code here: the compose window and
// a console front end normalise with the same two functions.
#pragma once

#include <string>

// Leading and trailing characters up to code 32 removed; runs of blanks (code 32 only) made single. Line
// breaks inside the text stay. The text is Unicode throughout, so no character is lost on the way to the
// gateway.
std::u16string NormaliseText(const std::u16string& text);

// Digits and "+" only, in international form without "+", country code first. An international number
// ("+" or "00" in front) keeps its own country code. Empty when no digit is left: nothing is sent then.
std::string NormaliseNumber(const std::string& typed, const std::string& countryCode);
