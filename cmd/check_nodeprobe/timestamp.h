#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace nodeprobe::plugin {

/// A point in time, in microseconds since the epoch (its range covers the
/// years 0000 to 9999 of a timestamp with room to spare).
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

/// Reads an RFC 3339 time in UTC as the report writes it:
/// YYYY-MM-DDTHH:MM:SS, up to nine digits of a second's fraction (kept to the
/// microsecond), and Z. A leap second (:60) counts as the next second's
/// start. Empty for anything else, a day that the month lacks included.
std::optional<Timestamp> ParseTimestamp(std::string_view text);

/// Seconds from `from` to `to`, negative when `to` comes first.
double SecondsBetween(Timestamp from, Timestamp to);

}  // namespace nodeprobe::plugin
