#include <gtest/gtest.h>

#include <cmath>

#include "util/UDateTime.h"

TEST(DateTime, RoundTripThroughTheStoredText) {
  const TDateTime now = NowLocal();
  const std::string text = DateTimeToISO8601(now);
  ASSERT_EQ(text.size(), 29u) << text;  // 2026-12-12T13:05:09.042+01:00
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[19], '.');
  TDateTime back = 0;
  ASSERT_TRUE(ISO8601ToDateTime(text, back)) << text;
  EXPECT_LT(std::fabs(back - now) * kMsPerDay, 1.5) << text;
}

TEST(DateTime, ReadsOffsetsAndRejectsJunk) {
  TDateTime a = 0, b = 0, c = 0;
  ASSERT_TRUE(ISO8601ToDateTime("2026-06-01T12:00:00.000+02:00", a));
  ASSERT_TRUE(ISO8601ToDateTime("2026-06-01T10:00:00Z", b));
  ASSERT_TRUE(ISO8601ToDateTime("2026-06-01T11:00:00.5+01:00", c));
  EXPECT_LT(std::fabs(a - b) * kMsPerDay, 1.0);       // the same moment in two notations
  EXPECT_NEAR((c - b) * kMsPerDay, 500.0, 1.0);        // ".5" is half a second
  TDateTime local = 0;
  ASSERT_TRUE(ISO8601ToDateTime("1899-12-30", local));  // no offset: local time as written
  EXPECT_EQ(local, 0.0);
  for (const char* bad : {"", "yesterday", "2026-13-01", "2026-02-31T00:00:00", "2026-01-01T25:00", "2026-01-01X",
                          "2026-01-01T10:00:00+0"}) {
    TDateTime t = 42;
    EXPECT_FALSE(ISO8601ToDateTime(bad, t)) << bad;
  }
}
