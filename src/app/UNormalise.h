// What happens to the typed number and text before a send. No window code here: the compose window and
// a console front end normalise with the same functions.
#pragma once

#include <string>

// Leading and trailing characters up to code 32 removed; runs of blanks (code 32 only) made single. Line
// breaks inside the text stay. The text is Unicode throughout, so no character is lost on the way to the
// gateway.
std::u16string NormaliseText(const std::u16string& text);

// A typed number judged and brought into the form the gateways take.
struct TNumberCheck {
  // Digits only, international form without "+", country code first. Empty when nothing was typed or
  // the number is refused.
  std::string Number;
  // Why the number cannot be right, as a German sentence for the user; empty when it was taken.
  std::string Refusal;
};

// Digits and "+" are kept. An international number ("+" or "00" in front) keeps its own country code;
// any other gets countryCode in front, without its leading "0". A trunk "0" written after the country
// code ("+49 (0)171 ...", "0049 0171 ...") is dropped, except where numbers begin with "0" also when
// dialled from abroad. Refused: a "+" inside the number (two numbers pasted), nothing or no country code
// after "+" or "00", fewer digits than the shortest numbers in service, more than E.164 allows.
TNumberCheck CheckNumber(const std::string& typed, const std::string& countryCode);

// The number of CheckNumber, empty when nothing is to be sent.
std::string NormaliseNumber(const std::string& typed, const std::string& countryCode);
