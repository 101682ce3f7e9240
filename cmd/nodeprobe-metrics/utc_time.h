#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nodeprobe {

/// when in RFC 3339 form in UTC with microseconds
/// ("2026-12-17T13:05:09.250000Z"); nothing for a time outside the years
/// 0000 to 9999, which the form cannot hold.
std::optional<std::string> UtcTimestamp(std::chrono::system_clock::time_point when);

/// seconds since the epoch in RFC 3339 form in UTC, whole seconds
/// ("2026-01-01T00:00:00Z"); nothing outside the years 0000 to 9999.
std::optional<std::string> UtcTimestamp(std::int64_t seconds);

}  // namespace nodeprobe
