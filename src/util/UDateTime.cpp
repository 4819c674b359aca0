#include "util/UDateTime.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Days between 1601-01-01 (FILETIME's epoch) and 1899-12-30.
constexpr double kFileTimeEpochOffsetDays = 109205.0;
constexpr double kTicksPerDay = 864000000000.0;  // 100-ns ticks

TDateTime FileTimeToDays(const FILETIME& ft) {
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<double>(u.QuadPart) / kTicksPerDay - kFileTimeEpochOffsetDays;
}

bool DaysToFileTime(TDateTime days, FILETIME& ft) {
  const double ticks = std::round((days + kFileTimeEpochOffsetDays) * kTicksPerDay / 10000.0) * 10000.0;
  if (!(ticks >= 0) || ticks > 9.2e18) return false;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<unsigned long long>(ticks);
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  return true;
}

bool DaysToSystemTime(TDateTime days, SYSTEMTIME& st) {
  FILETIME ft;
  return DaysToFileTime(days, ft) && FileTimeToSystemTime(&ft, &st);
}

bool SystemTimeToDays(const SYSTEMTIME& st, TDateTime& days) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  days = FileTimeToDays(ft);
  return true;
}

// Reads exactly n digits at p.
bool Digits(const char*& p, int n, int& value) {
  value = 0;
  for (int i = 0; i < n; ++i, ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  return true;
}

}  // namespace

TDateTime NowLocal() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  TDateTime days = 0;
  SystemTimeToDays(st, days);
  return days;
}

std::string DateTimeToISO8601(TDateTime localTime) {
  SYSTEMTIME local{};
  if (!DaysToSystemTime(localTime, local)) return std::string();
  SYSTEMTIME utc{};
  int offsetMin = 0;
  if (TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) {
    TDateTime utcDays = 0;
    SystemTimeToDays(utc, utcDays);
    offsetMin = static_cast<int>(std::lround((localTime - utcDays) * 1440.0));
  }
  const char* sign = offsetMin < 0 ? "-" : "+";
  const int a = std::abs(offsetMin);
  // Milliseconds are written with three digits so the fraction reads back as the same time: ".5" would
  // mean 500 ms to any ISO 8601 reader.
  char buf[64];
  snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d%s%.2d:%.2d", local.wYear, local.wMonth, local.wDay,
           local.wHour, local.wMinute, local.wSecond, local.wMilliseconds, sign, a / 60, a % 60);
  return buf;
}

bool ISO8601ToDateTime(const std::string& text, TDateTime& localTime) {
  const char* p = text.c_str();
  SYSTEMTIME st{};
  int y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  if (!Digits(p, 4, y) || *p++ != '-' || !Digits(p, 2, mo) || *p++ != '-' || !Digits(p, 2, d)) return false;
  bool hasOffset = false;
  int offsetMin = 0;
  if (*p == 'T' || *p == ' ') {
    ++p;
    if (!Digits(p, 2, h) || *p++ != ':' || !Digits(p, 2, mi)) return false;
    if (*p == ':') {
      ++p;
      if (!Digits(p, 2, s)) return false;
      if (*p == '.' || *p == ',') {
        ++p;
        double scale = 100;
        if (*p < '0' || *p > '9') return false;
        while (*p >= '0' && *p <= '9') {
          ms += static_cast<int>((*p - '0') * scale);
          scale /= 10;
          ++p;
        }
      }
    }
    if (*p == 'Z' || *p == 'z') {
      hasOffset = true;
      ++p;
    } else if (*p == '+' || *p == '-') {
      const int sign = *p++ == '-' ? -1 : 1;
      int oh, om = 0;
      if (!Digits(p, 2, oh)) return false;
      if (*p == ':') ++p;
      if (*p && !Digits(p, 2, om)) return false;
      hasOffset = true;
      offsetMin = sign * (oh * 60 + om);
    }
  }
  if (*p != '\0') return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms > 999 ? 999 : ms);
  TDateTime days;
  if (!SystemTimeToDays(st, days)) return false;  // also rejects 31 February
  if (!hasOffset) {
    localTime = days;
    return true;
  }
  SYSTEMTIME utc, local;
  if (!DaysToSystemTime(days - offsetMin / 1440.0, utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return false;
  return SystemTimeToDays(local, localTime);
}
