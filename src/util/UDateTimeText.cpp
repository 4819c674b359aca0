// The text form of dates and the calendar arithmetic behind it. No <windows.h> here, so the reader can also
// be built natively and fuzzed.
#include <cmath>
#include <cstdio>

#include "util/UDateTime.h"

namespace {

constexpr int64_t kMsPerDayInt = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March: January and February belong to the previous year, so the leap
  // day falls at the year's end. Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306,
  // doe=135080, and 584388+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. It shifts day 0 to 0000-03-01 and splits the count into 400-year
// eras of 146097 days. It then recovers the year of the era, the day of the year and the month
// from the March-based count.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// 1899-12-30 lies 25569 days before 1970-01-01, so this value is -25569. Subtracting it makes that
// date day 0 of the program's day count.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. Both callers in this file check the month before calling.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// A reader over the text that never looks past its end.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool AtEnd() const { return i >= s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[i]; }
  bool IsDigit() const { return !AtEnd() && s[i] >= '0' && s[i] <= '9'; }
  bool Take(char c) {
    if (AtEnd() || s[i] != c) return false;
    ++i;
    return true;
  }
  // Exactly n digits.
  bool Digits(int n, int& value) {
    value = 0;
    for (int k = 0; k < n; ++k) {
      if (!IsDigit()) return false;
      value = value * 10 + (s[i++] - '0');
    }
    return true;
  }
};

}  // namespace

bool ParseISO8601(std::string_view text, TISODateTime& out) {
  Cursor c{text};
  TISODateTime t;
  if (!c.Digits(4, t.Year) || !c.Take('-') || !c.Digits(2, t.Month) || !c.Take('-') || !c.Digits(2, t.Day))
    return false;
  if (t.Year < 1 || t.Month < 1 || t.Month > 12 || t.Day < 1 || t.Day > DaysInMonth(t.Year, t.Month)) return false;
  // A date alone is accepted. A time follows only after 'T' or a space, and an offset only after a
  // time.
  if (c.Take('T') || c.Take(' ')) {
    if (!c.Digits(2, t.Hour) || !c.Take(':') || !c.Digits(2, t.Minute)) return false;
    if (c.Take(':')) {
      if (!c.Digits(2, t.Second)) return false;
      if (c.Take('.') || c.Take(',')) {
        if (!c.IsDigit()) return false;
        int k = 0;
        // Only the first three fraction digits count: ".0429" gives 42 ms, and the later digits
        // are consumed and dropped.
        for (; c.IsDigit(); ++k, ++c.i)
          if (k < 3) t.Millisecond = t.Millisecond * 10 + (c.Peek() - '0');
        for (; k < 3; ++k) t.Millisecond *= 10;  // ".5" is 500 ms
      }
    }
    if (t.Hour > 23 || t.Minute > 59 || t.Second > 59) return false;
    if (c.Take('Z') || c.Take('z')) {
      t.HasOffset = true;
    } else if (c.Peek() == '+' || c.Peek() == '-') {
      const int sign = c.s[c.i++] == '-' ? -1 : 1;
      int oh = 0, om = 0;
      if (!c.Digits(2, oh)) return false;
      // Offsets "+05:30", "+0530" and "+05" are all accepted. "+053" fails because Digits needs
      // exactly two digits.
      if (c.Take(':')) {
        if (!c.Digits(2, om)) return false;
      } else if (c.IsDigit() && !c.Digits(2, om)) {
        return false;
      }
      if (oh > 23 || om > 59) return false;
      t.HasOffset = true;
      t.OffsetMinutes = sign * (oh * 60 + om);
    }
  }
  // Any trailing text rejects the whole string, and out is written only on success.
  if (!c.AtEnd()) return false;
  out = t;
  return true;
}

std::string FormatISO8601(const TISODateTime& t) {
  if (t.Year < 1 || t.Year > 9999 || t.Month < 1 || t.Month > 12 || t.Day < 1 ||
      t.Day > DaysInMonth(t.Year, t.Month) || t.Hour < 0 || t.Hour > 23 || t.Minute < 0 || t.Minute > 59 ||
      t.Second < 0 || t.Second > 59 || t.Millisecond < 0 || t.Millisecond > 999 || t.OffsetMinutes < -1439 ||
      t.OffsetMinutes > 1439)
    return std::string();
  // The sign and the magnitude are written separately: -90 minutes gives "-01:30".
  const int a = t.OffsetMinutes < 0 ? -t.OffsetMinutes : t.OffsetMinutes;
  // Milliseconds are written with three digits so the fraction reads back as the same time: ".5" would
  // mean 500 ms to any ISO 8601 reader.
  char buf[64];
  // Year 5 is written as "0005". The range checks above keep every field short enough for the
  // buffer.
  std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d%s%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second, t.Millisecond, t.OffsetMinutes < 0 ? "-" : "+", a / 60, a % 60);
  return buf;
}

int64_t CivilToMs(const TISODateTime& t) {
  const int64_t days = DaysFromCivil(t.Year, t.Month, t.Day) - kEpochDays;
  // Example: 1899-12-31 06:00 is day 1, so the result is 86400000 + 21600000 = 108000000.
  return days * kMsPerDayInt + ((t.Hour * 60 + t.Minute) * 60 + t.Second) * int64_t{1000} + t.Millisecond;
}

void MsToCivil(int64_t ms, TISODateTime& t) {
  int64_t days = ms / kMsPerDayInt;
  int64_t rest = ms % kMsPerDayInt;
  // Integer division truncates toward zero, so a negative remainder is moved up by one day. For
  // example, -1 ms gives days -1 and rest 86399999, which is 1899-12-29 23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDayInt;
    --days;
  }
  int64_t y;
  CivilFromDays(days + kEpochDays, y, t.Month, t.Day);
  t.Year = static_cast<int>(y);
  t.Millisecond = static_cast<int>(rest % 1000);
  rest /= 1000;
  t.Second = static_cast<int>(rest % 60);
  rest /= 60;
  t.Minute = static_cast<int>(rest % 60);
  t.Hour = static_cast<int>(rest / 60);
}

// The int64_t to double conversion is exact within DaysToMs's range, because those counts stay
// below 2^53.
TDateTime MsToDays(int64_t ms) { return static_cast<double>(ms) / kMsPerDay; }

bool DaysToMs(TDateTime days, int64_t& ms) {
  // Beyond these bounds a day count means no calendar date the program writes or reads.
  if (!std::isfinite(days) || days < -4346000.0 || days > 35830000.0) return false;
  // llround gives the nearest millisecond, with halves rounded away from zero. The bounds above
  // keep the product at about 3.1e15 at most, far inside int64_t.
  ms = std::llround(days * kMsPerDay);
  return true;
}
