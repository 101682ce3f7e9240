#include "utc_time.h"

#include <cstdio>

namespace nodeprobe {

namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// The earliest and the latest second of the years 0000 to 9999.
constexpr std::int64_t kFirstSecond = -62167219200;
constexpr std::int64_t kLastSecond = 253402300799;

std::optional<std::string> Format(std::int64_t wholeSeconds, std::optional<std::int64_t> micros) {
  if (wholeSeconds < kFirstSecond || wholeSeconds > kLastSecond) return std::nullopt;
  const std::chrono::sys_seconds when{seconds(wholeSeconds)};
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{when - day};
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                             static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                             static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                             static_cast<int>(time.seconds().count()));
  if (micros) {
    length +=
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ".%06d", static_cast<int>(*micros));
  }
  return std::string(text, static_cast<size_t>(length)) + "Z";
}

}  // namespace

std::optional<std::string> UtcTimestamp(std::chrono::system_clock::time_point when) {
  const auto micros = std::chrono::floor<microseconds>(when.time_since_epoch()).count();
  const std::int64_t whole = std::chrono::floor<seconds>(microseconds(micros)).count();
  return Format(whole, micros - whole * 1000000);
}

std::optional<std::string> UtcTimestamp(std::int64_t seconds) { return Format(seconds, std::nullopt); }

}  // namespace nodeprobe
