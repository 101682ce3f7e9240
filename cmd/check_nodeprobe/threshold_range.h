#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin_state.h"

namespace nodeprobe::plugin {

/// A whole number written in digits only (no sign, blank or unit) within
/// [low, high], the form of every number in the plugin's options; nothing
/// for anything else.
std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t low, std::int64_t high);

/// A threshold range of the monitoring-plugins form over whole numbers: a
/// value outside [low, high] calls for the alert, or with alertInside ('@')
/// a value inside it. An absent end is open: "~" below, nothing above.
struct ThresholdRange {
  std::optional<std::int64_t> low = 0;
  std::optional<std::int64_t> high;
  bool alertInside = false;

  /// True when `value` calls for the alert.
  bool Alerts(std::int64_t value) const;
  /// The range in the shortest form that reads back the same: "2" (0 to 2),
  /// "3:", "~:4", "1:5", "@1:5".
  std::string Text() const;
};

/// Reads "N" (0 to N), "N:" (N and above), "~:N" (N and below), "N:M" or
/// "~:", each also after '@'; N not above M. Nothing for anything else.
std::optional<ThresholdRange> ParseThresholdRange(std::string_view text);

/// The warning and the critical range of one count, each of them optional;
/// by default any count above 0 is CRITICAL.
struct CountThresholds {
  std::optional<ThresholdRange> warn;
  std::optional<ThresholdRange> crit = ThresholdRange{0, 0};

  /// CRITICAL when the critical range alerts for `count`, else WARNING when
  /// the warning range does, else OK.
  PluginState StateOf(std::size_t count) const;
};

}  // namespace nodeprobe::plugin
