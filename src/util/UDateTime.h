// Local date and time as a day count (days since 1899-12-30, the fraction is the time of day), and its
// ISO 8601 text with milliseconds and UTC offset, as the plug-in job files store it.
#pragma once

#include <string>

using TDateTime = double;

constexpr double kMsPerDay = 86400000.0;

// The current local date and time.
TDateTime NowLocal();

// "2026-12-12T13:05:09.042+01:00": the local time with the offset from UTC that applies at that moment.
std::string DateTimeToISO8601(TDateTime localTime);

// Reads "YYYY-MM-DD", optionally "THH:MM[:SS[.fff]]", optionally "Z" or "+HH:MM"/"-HH:MM"/"+HHMM", and gives
// the local date and time. Without an offset the text is taken as local time. False for anything else.
bool ISO8601ToDateTime(const std::string& text, TDateTime& localTime);
