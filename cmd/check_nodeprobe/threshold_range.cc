/*
 * Reads and applies threshold ranges over whole numbers. ParseThresholdRange builds a
 * ThresholdRange with WholeNumber, Alerts tests a value against it, and Text writes it back in
 * short form. CountThresholds checks the critical range before the warning range.
 */
#include "threshold_range.h"

#include <charconv>
#include <limits>

namespace nodeprobe::plugin {

std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t low, std::int64_t high) {
  // Requiring a leading digit refuses '-', which from_chars would read, as well as empty text.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out-of-range text sets problem; trailing bytes, as in "5s", leave end short.
  if (problem != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

bool ThresholdRange::Alerts(std::int64_t value) const {
  // An absent end is open on its side.
  const bool inside = (!low || value >= *low) && (!high || value <= *high);
  return inside == alertInside;
}

std::string ThresholdRange::Text() const {
  std::string text = alertInside ? "@" : "";
  // low 0 with a high gives the short form "N"; low 0 without a high gives "0:".
  if (low == 0 && high) return text + std::to_string(*high);
  text += low ? std::to_string(*low) : "~";
  text += ":";
  if (high) text += std::to_string(*high);
  return text;
}

std::optional<ThresholdRange> ParseThresholdRange(std::string_view text) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  ThresholdRange range;
  if (text.starts_with('@')) {
    range.alertInside = true;
    text.remove_prefix(1);
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    range.high = WholeNumber(text, 0, kLargest);
    if (!range.high) return std::nullopt;
    return range;
  }
  const std::string_view low = text.substr(0, colon);
  const std::string_view high = text.substr(colon + 1);
  // "~" clears the default low of 0, opening the range below.
  if (low == "~") {
    range.low.reset();
  } else if (!(range.low = WholeNumber(low, 0, kLargest))) {
    return std::nullopt;
  }
  // Nothing after the colon, as in "3:", leaves high open.
  if (!high.empty() && !(range.high = WholeNumber(high, 0, kLargest))) return std::nullopt;
  if (range.low && range.high && *range.low > *range.high) return std::nullopt;
  return range;
}

PluginState CountThresholds::StateOf(std::size_t count) const {
  const auto value = static_cast<std::int64_t>(count);
  if (crit && crit->Alerts(value)) return PluginState::Critical;
  if (warn && warn->Alerts(value)) return PluginState::Warning;
  return PluginState::Ok;
}

}  // namespace nodeprobe::plugin
