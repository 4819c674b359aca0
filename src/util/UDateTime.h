// Local date and time as a day count (days since 1899-12-30, the fraction is the time of day), and its
// ISO 8601 text with milliseconds and UTC offset, as the plug-in job files store it.
//
// Writer and reader are exact inverses: every text the writer produces reads back to a value that the
// writer turns into the same text, and a value read from such a text is written back unchanged. Both
// work in whole milliseconds (a day count is rounded to the nearest millisecond before it is written), so
// the double's limited precision far from 1899 cannot make a value read back a millisecond early. The
// writer covers the years 1601 to 9999: the platform's clock starts in 1601, and a five-digit year would
// need a sign and the agreement of every reader (ISO 8601's expanded form), so such a date is not written
// at all (the writer gives "").
//
// The calendar arithmetic and the text form are plain functions without the platform; only the offset of
// the local time zone is the platform's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

constexpr double kMsPerDay = 86400000.0;

// The current local date and time.
TDateTime NowLocal();

// "2026-12-12T13:05:09.042+01:00": the local time with the offset from UTC that applies at that moment.
// "" outside the years 1601 to 9999.
std::string DateTimeToISO8601(TDateTime localTime);

// Reads "YYYY-MM-DD", optionally "THH:MM[:SS[.fff]]", optionally "Z" or an offset "+HH:MM", "+HHMM" or "+HH"
// (or with "-"; hours 00 to 23, minutes 00 to 59), and gives the local date and time. Without an offset the
// text is taken as local time. False for anything else, including dates that do not exist.
bool ISO8601ToDateTime(const std::string& text, TDateTime& localTime);

// The fields of the text form, as written; no time zone arithmetic.
struct TISODateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool HasOffset = false;
  int OffsetMinutes = 0;  // east of UTC
};

// The strict reader of the forms above. Digits after the third of a fraction are cut off.
bool ParseISO8601(std::string_view text, TISODateTime& out);
// "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d" and the offset "+hh:mm"; "" when a field is out of range (the year
// outside 1 to 9999, among others).
std::string FormatISO8601(const TISODateTime& t);

// Milliseconds since 1899-12-30 00:00 of a date and time in the proleptic Gregorian calendar, and back.
// The fields must be in range (ParseISO8601 sees to that); MsToCivil leaves the offset fields alone.
int64_t CivilToMs(const TISODateTime& t);
void MsToCivil(int64_t ms, TISODateTime& t);

// A day count and its whole milliseconds. DaysToMs rounds to the nearest millisecond; false when the value
// is not finite or lies beyond the years -9999 to 99999.
TDateTime MsToDays(int64_t ms);
bool DaysToMs(TDateTime days, int64_t& ms);
