// The ISO 8601 date reader, and the writer as its inverse: a text that reads is written back in a form
// that reads to the same fields, and the calendar arithmetic goes there and back without loss.
#include <cstdint>
#include <cstring>
#include <string>

#include "util/UDateTime.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool SameFields(const TISODateTime& a, const TISODateTime& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Millisecond == b.Millisecond;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TISODateTime t;
  if (ParseISO8601(text, t)) {
    const std::string again = FormatISO8601(t);
    Check(!again.empty());
    TISODateTime back;
    Check(ParseISO8601(again, back));
    Check(SameFields(back, t) && back.HasOffset);
    if (t.HasOffset) Check(back.OffsetMinutes == t.OffsetMinutes);
    const int64_t ms = CivilToMs(t);
    TISODateTime civil;
    MsToCivil(ms, civil);
    Check(SameFields(civil, t));
    int64_t msBack = 0;
    Check(DaysToMs(MsToDays(ms), msBack) && msBack == ms);
  }
  // Any day count: what the writer would write reads back as the same millisecond.
  if (size >= 8) {
    double days;
    std::memcpy(&days, data, 8);
    int64_t ms = 0;
    if (DaysToMs(days, ms)) {
      TISODateTime c;
      MsToCivil(ms, c);
      const std::string written = FormatISO8601(c);
      if (c.Year >= 1 && c.Year <= 9999) {
        TISODateTime r;
        Check(!written.empty() && ParseISO8601(written, r) && CivilToMs(r) == ms);
      } else {
        Check(written.empty());
      }
    }
  }
  return 0;
}
