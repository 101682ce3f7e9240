#include "timestamp.h"

#include <gtest/gtest.h>

namespace nodeprobe::plugin {
namespace {

using namespace std::chrono;

TEST(Timestamp, ReadsTheReportsForms) {
  const Timestamp midnight = Timestamp(sys_days(year{2026} / December / 17));
  EXPECT_EQ(ParseTimestamp("2026-12-17T00:00:00Z"), midnight);
  EXPECT_EQ(ParseTimestamp("2026-12-17T13:05:09.5Z"),
            midnight + hours(13) + minutes(5) + seconds(9) + milliseconds(500));
  // Nine digits: what passes the microsecond is dropped.
  EXPECT_EQ(ParseTimestamp("2026-12-17T00:00:00.123456789Z"), midnight + microseconds(123456));
  EXPECT_EQ(ParseTimestamp("2026-12-16T23:59:60Z"), midnight);
  EXPECT_EQ(ParseTimestamp("2024-02-29T00:00:00Z"), Timestamp(sys_days(year{2024} / February / 29)));
}

TEST(Timestamp, RefusesEverythingElse) {
  for (const char* text :
       {"", "2026-12-17", "2026-12-17T00:00:00", "2026-12-17T00:00:00+00:00", "2026-12-17 00:00:00Z",
        "2026-12-17t00:00:00z", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "2026-12-17T24:00:00Z",
        "2026-12-17T00:60:00Z", "2026-12-17T00:00:61Z", "2026-12-17T00:00:00.Z", "2026-12-17T00:00:00.1234567890Z",
        "2026-12-17T00:00:00ZZ", "+026-12-17T00:00:00Z", "2026-1a-17T00:00:00Z"}) {
    EXPECT_EQ(ParseTimestamp(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace nodeprobe::plugin
