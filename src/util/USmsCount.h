// What a message text will cost, by the rules of GSM 03.38 as the networks apply them: the text goes
// out in the 7-bit default alphabet when every character is in it (extension-table characters take two
// septets), 160 septets in one SMS and 153 per part of a longer one; a single character outside the
// alphabet turns the whole message into UCS-2, with 70 UTF-16 units in one SMS and 67 per part. No
// window code here, so the compose window, a console front end and the tests share one count.
#pragma once

#include <string>
#include <string_view>

struct TSmsCount {
  int Units = 0;        // septets (7-bit) or UTF-16 units (UCS-2) the text takes
  int Parts = 1;        // SMS the text is sent as; an empty text still goes out as one
  int SingleLimit = 160;  // what fits into one SMS in this encoding
  bool Unicode = false;
  std::u16string Culprit;  // the first character that forces UCS-2 (one or two UTF-16 units), else empty
};

// Counts text as the providers send it: a CR LF pair counts as the one blank they put in its place.
TSmsCount CountSms(std::u16string_view text);

// The counter line under the message field, e.g. "42 / 160 · 1 SMS" or
// "75 Zeichen · 2 SMS (Unicode wegen „ł“)".
std::u16string FormatSmsCount(const TSmsCount& count);
