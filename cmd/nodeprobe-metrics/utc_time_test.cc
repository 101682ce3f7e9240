#include "utc_time.h"

#include <gtest/gtest.h>

namespace nodeprobe {

namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UtcTimestamp, RfcFormInUtc) {
  const std::pair<system_clock::time_point, const char*> kPoints[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {system_clock::time_point{seconds(1797479836) + nanoseconds(836240999)}, "2026-12-17T03:57:16.836240Z"},
      {system_clock::time_point{seconds(951782400) - microseconds(1)}, "2000-02-28T23:59:59.999999Z"},
      {system_clock::time_point{-microseconds(1)}, "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& [when, text] : kPoints) EXPECT_EQ(UtcTimestamp(when), text);
  const std::pair<std::int64_t, std::optional<std::string>> kSeconds[] = {
      {1767225600, "2026-01-01T00:00:00Z"},   {951868800, "2000-03-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"}, {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300800, std::nullopt},           {-62167219201, std::nullopt},
  };
  for (const auto& [when, text] : kSeconds) EXPECT_EQ(UtcTimestamp(when), text) << when;
}

}  // namespace

}  // namespace nodeprobe
