/*
 * Tests the conversion between TDateTime day counts and ISO 8601 text: the writer
 * DateTimeToISO8601, the reader ISO8601ToDateTime and the field parser ParseISO8601. Expected
 * values are built from fields through CivilToMs and MsToDays, so writer and reader are each
 * checked against a source independent of both. One test sweeps every millisecond of a second over
 * dates across the writer's range, one checks a table of accepted and rejected texts, and one
 * checks that different offsets name the same moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/UDateTime.h"

namespace {

// Time parts default to midnight; HasOffset and OffsetMinutes keep TISODateTime's defaults, which
// the local rows below rely on.
TISODateTime Fields(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TISODateTime t;
  t.Year = y;
  t.Month = mo;
  t.Day = d;
  t.Hour = h;
  t.Minute = mi;
  t.Second = s;
  t.Millisecond = ms;
  return t;
}

std::string Show(const TISODateTime& t) {
  // The suffix makes two Show strings differ when only HasOffset differs.
  return FormatISO8601(t) + (t.HasOffset ? " with offset" : " local");
}

}  // namespace

TEST(DateTime, RoundTripThroughTheStoredText) {
  const TDateTime now = NowLocal();
  const std::string text = DateTimeToISO8601(now);
  // 23 characters of date and time with milliseconds plus a six-character offset.
  ASSERT_EQ(text.size(), 29u) << text;  // 2026-12-12T13:05:09.042+01:00
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[19], '.');
  TDateTime back = 0;
  ASSERT_TRUE(ISO8601ToDateTime(text, back)) << text;
  // EXPECT_EQ on doubles demands exact equality, so any rounding in the round trip fails.
  EXPECT_EQ(back, now) << text;
}

// Writer and reader are exact inverses over the writer's whole range, every millisecond of a second
// included: far from 1899 the day count's precision once made a quarter of the values read back 1 ms early.
TEST(DateTime, WriterAndReaderAreExactInversesOverTheWholeRange) {
  // Edge dates: early in the range, 1899-12-30 which is day 0 (see the last test), leap days in
  // 2024 and 4000, days next to the non-leap 2100, and the last day written.
  const TISODateTime days[] = {Fields(1601, 1, 2), Fields(1899, 12, 30), Fields(1970, 1, 1), Fields(2024, 2, 29),
                               Fields(2100, 3, 1), Fields(2101, 7, 15),  Fields(2500, 12, 31), Fields(4000, 2, 29),
                               Fields(9999, 12, 31)};
  int checked = 0;
  // Taken by value, so setting the time fields leaves the array unchanged.
  for (TISODateTime t : days) {
    t.Hour = 12;
    t.Minute = 34;
    t.Second = 56;
    for (int ms = 0; ms < 1000; ++ms) {
      t.Millisecond = ms;
      const TDateTime value = MsToDays(CivilToMs(t));
      const std::string text = DateTimeToISO8601(value);
      // Only the first 23 characters are compared, leaving out the offset the writer appends.
      ASSERT_EQ(text.substr(0, 23), FormatISO8601(t).substr(0, 23)) << "the writer keeps every field";
      TDateTime back = -1;
      ASSERT_TRUE(ISO8601ToDateTime(text, back)) << text;
      ASSERT_EQ(back, value) << text;
      // Writing the value read back gives the same text again, so neither direction drifts.
      ASSERT_EQ(DateTimeToISO8601(back), text);
      ++checked;
    }
  }
  // 9 dates times 1000 milliseconds.
  EXPECT_EQ(checked, 9000);
  // The last millisecond the writer covers, and what lies outside: five-digit years are not written, since
  // no reader of the job files takes them.
  const TDateTime last = MsToDays(CivilToMs(Fields(9999, 12, 31, 23, 59, 59, 999)));
  EXPECT_EQ(DateTimeToISO8601(last).substr(0, 23), "9999-12-31T23:59:59.999");
  // One millisecond past the last, 10000-01-01, a day in 1600 before the first accepted date, NaN,
  // infinity and a huge value: the writer returns empty for each.
  for (const TDateTime outside : {last + 1 / kMsPerDay, MsToDays(CivilToMs(Fields(10000 - 1, 12, 31))) + 1.0,
                                  MsToDays(CivilToMs(Fields(1600, 12, 31))),
                                  std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  1e300})
    EXPECT_EQ(DateTimeToISO8601(outside), "") << outside;
}

TEST(DateTime, TheReaderIsStrict) {
  struct Row {
    std::string text;
    bool ok;
    TISODateTime want;
  };
  // Z sets HasOffset with offset 0; the fields keep the clock time as written rather than a
  // converted one.
  TISODateTime z = Fields(2026, 6, 1, 10, 0, 0, 0);
  z.HasOffset = true;
  TISODateTime plus2 = Fields(2026, 6, 1, 12, 0, 0, 0);
  plus2.HasOffset = true;
  plus2.OffsetMinutes = 120;
  TISODateTime minusHalf = Fields(2026, 6, 1, 9, 30, 0, 0);
  minusHalf.HasOffset = true;
  minusHalf.OffsetMinutes = -30;
  TISODateTime maxOffset = Fields(2026, 6, 1, 10, 0, 0, 0);
  maxOffset.HasOffset = true;
  // 23 * 60 + 59 = 1439 minutes, the largest offset accepted; "+24:00" is rejected below.
  maxOffset.OffsetMinutes = 23 * 60 + 59;
  const Row rows[] = {
      {"2026-06-01T10:00:00Z", true, z},
      {"2026-06-01T12:00:00.000+02:00", true, plus2},
      {"2026-06-01T12:00:00+0200", true, plus2},
      {"2026-06-01T12:00:00+02", true, plus2},
      {"2026-06-01T09:30:00-00:30", true, minusHalf},
      {"2026-06-01T10:00:00+23:59", true, maxOffset},
      {"2026-06-01T10:00:00.5", true, Fields(2026, 6, 1, 10, 0, 0, 500)},
      {"2026-06-01T10:00:00,25", true, Fields(2026, 6, 1, 10, 0, 0, 250)},
      {"2026-06-01T10:00:00.1239", true, Fields(2026, 6, 1, 10, 0, 0, 123)},
      {"2026-06-01 10:07", true, Fields(2026, 6, 1, 10, 7)},
      {"2024-02-29", true, Fields(2024, 2, 29)},
      {"0001-01-01", true, Fields(1, 1, 1)},
      {"9999-12-31T23:59:59.999", true, Fields(9999, 12, 31, 23, 59, 59, 999)},
      // Offsets out of range or cut short.
      {"2026-06-01T10:00:00+99:99", false, {}},
      {"2026-06-01T10:00:00+24:00", false, {}},
      {"2026-06-01T10:00:00+01:60", false, {}},
      {"2026-06-01T10:00:00+01:", false, {}},
      {"2026-06-01T10:00:00+1", false, {}},
      {"2026-06-01T10:00:00+010", false, {}},
      {"2026-06-01T10:00:00Z+01:00", false, {}},
      {"2026-06-01+01:00", false, {}},
      // Five-digit years, dates and times that do not exist.
      {"10000-01-01T00:00:00.000+00:00", false, {}},
      {"0000-01-01", false, {}},
      {"2026-02-29", false, {}},
      {"2100-02-29", false, {}},
      {"2026-04-31", false, {}},
      {"2026-13-01", false, {}},
      {"2026-01-01T24:00", false, {}},
      {"2026-01-01T10:60", false, {}},
      {"2026-01-01T10:00:60", false, {}},
      // Anything else in the text.
      {"", false, {}},
      {"yesterday", false, {}},
      {"2026-1-01", false, {}},
      {" 2026-01-01", false, {}},
      {"2026-01-01X", false, {}},
      {"2026-01-01T10", false, {}},
      {"2026-01-01T10:00:00.", false, {}},
      {std::string("2026-01-01\0junk", 15), false, {}},
  };
  // Every row goes through both the parser and the converter.
  for (const Row& row : rows) {
    TISODateTime got;
    ASSERT_EQ(ParseISO8601(row.text, got), row.ok) << row.text;
    // 42 is a sentinel: a rejected text must leave the value untouched.
    TDateTime value = 42;
    const bool read = ISO8601ToDateTime(row.text, value);
    if (!row.ok) {
      EXPECT_FALSE(read) << row.text;
      EXPECT_EQ(value, 42) << row.text;
      continue;
    }
    // The converter may refuse a year before 1601 that the parser accepts, such as "0001-01-01".
    EXPECT_TRUE(read || row.want.Year < 1601) << row.text;
    EXPECT_EQ(Show(got), Show(row.want)) << row.text;
    // Show only marks whether there is an offset, so its value is compared directly too.
    EXPECT_EQ(got.OffsetMinutes, row.want.OffsetMinutes) << row.text;
  }
}

TEST(DateTime, OffsetsNameTheSameMoment) {
  TDateTime a = 0, b = 0, c = 0;
  ASSERT_TRUE(ISO8601ToDateTime("2026-06-01T12:00:00.000+02:00", a));
  ASSERT_TRUE(ISO8601ToDateTime("2026-06-01T10:00:00Z", b));
  ASSERT_TRUE(ISO8601ToDateTime("2026-06-01T05:30:00.5-04:30", c));
  EXPECT_EQ(a, b);
  // 05:30:00.5 at -04:30 is 10:00:00.5 UTC, 500 ms after b; llround absorbs the error of the
  // floating subtraction.
  EXPECT_EQ(std::llround((c - b) * kMsPerDay), 500);
  TDateTime local = 1;
  ASSERT_TRUE(ISO8601ToDateTime("1899-12-30", local));  // no offset: local time as written
  // 1899-12-30 at midnight, read as local time, is day 0.
  EXPECT_EQ(local, 0.0);
}
