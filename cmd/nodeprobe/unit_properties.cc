/*
 * Builds the argument list for one `systemctl show` query, runs it through RunCaptured and turns
 * its "Key=Value" answer into UnitProperties. ShowUnit joins the two steps and keeps the unit name
 * with either the parsed properties or the run's error.
 */
#include "unit_properties.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "buffer.h"
#include "command.h"

namespace nodeprobe {

namespace {

template <typename T>
std::optional<T> Number(std::string_view text) {
  // Accepts only text that is wholly a number: empty text, trailing characters ("12x" stops at
  // "x") or a value out of range give nullopt, and an unsigned T also rejects "-1".
  T value{};
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// --timestamp=unix writes "@" and the seconds; a unit that never was active
// has an empty value (older systemd versions write 0).
std::optional<std::int64_t> UnixTime(std::string_view value) {
  if (!value.starts_with('@')) return std::nullopt;
  std::optional<std::int64_t> seconds = Number<std::int64_t>(value.substr(1));
  // "@0", as well as any negative value, counts as never active, so it reads the same as an empty
  // value.
  if (!seconds || *seconds <= 0) return std::nullopt;
  return seconds;
}

}  // namespace

std::vector<std::string> UnitArguments(std::vector<std::string> args, const std::string& runnerService) {
  // The name always stays last, so "--" lands directly before it and the arguments before it are
  // left unchanged.
  if (runnerService.starts_with('-')) args.emplace_back("--");
  args.push_back(runnerService);
  return args;
}

std::vector<std::string> ShowArguments(const std::string& runnerService) {
  return UnitArguments(
      {"show", "--timestamp=unix", "-p", "LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp"},
      runnerService);
}

Result<UnitProperties> ParseUnitProperties(std::string_view answer) {
  UnitProperties properties;
  bool loadStateSeen = false;
  while (!answer.empty()) {
    size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    // A last line without "\n" is still read; answer becomes empty after it, which ends the loop.
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    size_t equals = line.find('=');
    // Lines without "=" are skipped; if a key repeats, its last line wins.
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    if (key == "LoadState") {
      properties.loadState = value;
      // An empty LoadState value counts as missing, even after an earlier non-empty one.
      loadStateSeen = !value.empty();
    } else if (key == "ActiveState") {
      properties.activeState = value;
    } else if (key == "SubState") {
      properties.subState = value;
    } else if (key == "NRestarts") {
      properties.restarts = Number<std::uint64_t>(value);
    } else if (key == "ActiveEnterTimestamp") {
      properties.activeSince = UnixTime(value);
    }
  }
  if (!loadStateSeen) return Error::Of("systemctl show: no LoadState in the answer");
  return properties;
}

UnitShown ShowUnit(const std::string& runnerService, CommandLimits limits) {
  CapturedRun show = RunCaptured("systemctl", ShowArguments(runnerService), nullptr, limits);
  // A failed run skips parsing, so its stdout is never read.
  if (show.error) return {runnerService, show.error};
  return {runnerService, ParseUnitProperties(show.stdOut->String())};
}

}  // namespace nodeprobe
