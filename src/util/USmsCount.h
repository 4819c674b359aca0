// What a message text will cost, by the rules of GSM 03.38 as the networks apply them: the text goes
// out in the 7-bit default alphabet when every character is in it (extension-table characters take two
// septets), 160 septets in one SMS and 153 per part of a longer one; a single character outside the
// alphabet turns the whole message into UCS-2, with 70 UTF-16 units in one SMS and 67 per part. A gateway
// that always asks for UCS-2, or cuts its UCS-2 parts shorter, is described by a TSmsCoding. No window
// code here, so the compose window, a console front end and the tests share one count.
//
// Beside the count lives the table of GSM look-alikes: typographic quotes, dashes, the ellipsis and
// unusual spaces that word processors and phones put in by themselves. Each has a plain GSM equivalent
// that a reader takes for the same thing; replacing them lets a message that is Unicode only because of
// them go out at 160 characters per SMS instead of 70.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// How a provider's gateway picks the encoding of a message.
struct TSmsCoding {
  bool AlwaysUnicode = false;  // the request asks for UCS-2 whatever the text holds
  int Ucs2Part = 67;           // UTF-16 units per part of a long UCS-2 message
};

struct TSmsCount {
  int Units = 0;       // septets (7-bit) or UTF-16 units (UCS-2): the room the text takes in the SMS
  int Characters = 0;  // characters as a reader counts them: a flag or a letter with its accent is one
  int Parts = 1;       // SMS the text is sent as; an empty text still goes out as one
  int SingleLimit = 160;  // what fits into one SMS in this encoding
  bool Unicode = false;
  bool UnicodeByGateway = false;  // UCS-2 only because the gateway always sends it: every character fits GSM
  // The first character that forces UCS-2, whole: a surrogate pair, a flag, an emoji sequence, a letter
  // with its combining accent. Empty when the text fits GSM.
  std::u16string Culprit;
};

// Counts text as the gateway sends it: a CR LF pair counts as the one blank the providers put in its place.
TSmsCount CountSms(std::u16string_view text, const TSmsCoding& coding = TSmsCoding());

// The one-line description of a character for the counter: the character itself in German quotes
// ("„’“"), or, for one that cannot be seen or is easily mistaken, what it is ("geschütztes Leerzeichen",
// "Tabulator", "U+0301").
std::u16string DescribeCharacter(std::u16string_view cluster);

// One entry of the look-alike table: a character and its GSM replacement (which may be several
// characters, as for the ellipsis, or none, for an invisible one).
struct TGsmLookAlike {
  char16_t From;
  std::u16string_view To;
};
const std::vector<TGsmLookAlike>& GsmLookAlikes();

// The text with every look-alike replaced; everything else stays as it is.
std::u16string ReplaceGsmLookAlikes(std::u16string_view text);

// What replacing the look-alikes would bring: offered only when the text needs Unicode solely because of
// them, so that the replaced text goes out in GSM (never with a gateway that sends Unicode anyway).
struct TGsmOffer {
  bool Available = false;
  TSmsCount After;     // the count of the replaced text
  int PartsSaved = 0;  // SMS fewer than now
};
TGsmOffer GsmLookAlikeOffer(std::u16string_view text, const TSmsCoding& coding = TSmsCoding());

// The pieces of the counter line, long and short, so the window can choose what fits its width:
//   Count        "42 / 160 · 1 SMS", "10 Zeichen, 20 / 160 Stellen · 1 SMS", "81 Zeichen, 162 Stellen · 2 SMS"
//   CountShort   "42/160 · 1 SMS", "81 Zeichen · 2 SMS"
//   Reason       "Unicode wegen „’“", "Unicode wegen: geschütztes Leerzeichen", "Anbieter sendet immer Unicode"
//   ReasonShort  "Unicode: ’", "Unicode: geschütztes Leerzeichen", "immer Unicode"
//   Offer        "In GSM umwandeln (spart 1 SMS)" or "In GSM umwandeln (160 statt 70 Zeichen)"
//   OfferShort   "In GSM umwandeln"
// Reason and Offer are empty where they do not apply.
struct TSmsCounterText {
  std::u16string Count, CountShort, Reason, ReasonShort, Offer, OfferShort;
};
TSmsCounterText SmsCounterText(const TSmsCount& count, const TGsmOffer& offer = TGsmOffer());

// The counter line in full, e.g. "42 / 160 · 1 SMS" or "75 Zeichen · 2 SMS (Unicode wegen „ł“)".
std::u16string FormatSmsCount(const TSmsCount& count);
