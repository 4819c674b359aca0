// The local time zone's part of the date functions; the text form and the calendar arithmetic are in
// UDateTimeText.cpp.
#include "util/UDateTime.h"

#include <windows.h>

namespace {

SYSTEMTIME ToSystemTime(const TISODateTime& t) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.Year);
  st.wMonth = static_cast<WORD>(t.Month);
  st.wDay = static_cast<WORD>(t.Day);
  st.wHour = static_cast<WORD>(t.Hour);
  st.wMinute = static_cast<WORD>(t.Minute);
  st.wSecond = static_cast<WORD>(t.Second);
  st.wMilliseconds = static_cast<WORD>(t.Millisecond);
  return st;
}

TISODateTime FromSystemTime(const SYSTEMTIME& st) {
  TISODateTime t;
  t.Year = st.wYear;
  t.Month = st.wMonth;
  t.Day = st.wDay;
  t.Hour = st.wHour;
  t.Minute = st.wMinute;
  t.Second = st.wSecond;
  t.Millisecond = st.wMilliseconds;
  return t;
}

// The platform's time-zone functions take SYSTEMTIME, which starts in 1601 and ends in 30827.
bool InSystemTimeRange(const TISODateTime& t) { return t.Year >= 1601 && t.Year <= 30827; }

}  // namespace

TDateTime NowLocal() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return MsToDays(CivilToMs(FromSystemTime(st)));
}

std::string DateTimeToISO8601(TDateTime localTime) {
  int64_t localMs = 0;
  if (!DaysToMs(localTime, localMs)) return std::string();
  TISODateTime t;
  MsToCivil(localMs, t);
  if (t.Year < 1601 || t.Year > 9999) return std::string();
  const SYSTEMTIME local = ToSystemTime(t);
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return std::string();
  // Both times carry the same seconds and milliseconds, so the difference is whole minutes.
  const int64_t offsetMs = localMs - CivilToMs(FromSystemTime(utc));
  t.HasOffset = true;
  t.OffsetMinutes = static_cast<int>(offsetMs / 60000);
  return FormatISO8601(t);
}

bool ISO8601ToDateTime(const std::string& text, TDateTime& localTime) {
  TISODateTime t;
  if (!ParseISO8601(text, t)) return false;
  if (!t.HasOffset) {
    localTime = MsToDays(CivilToMs(t));
    return true;
  }
  TISODateTime utc;
  MsToCivil(CivilToMs(t) - int64_t{t.OffsetMinutes} * 60000, utc);
  if (!InSystemTimeRange(utc)) return false;
  const SYSTEMTIME utcSt = ToSystemTime(utc);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utcSt, &local)) return false;
  localTime = MsToDays(CivilToMs(FromSystemTime(local)));
  return true;
}
