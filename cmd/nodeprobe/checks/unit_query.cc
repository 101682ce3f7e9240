/*
 * Asks systemctl about listed runner units and reads its answers. QueryUnitStatus runs `systemctl
 * status` for one unit and looks for "active (running)". ShowUnits runs one `systemctl show` for
 * all units, cuts its answer into per-unit parts with SplitShowAnswer, and reads each part with
 * ParseUnitProperties. When that call fails, or the number of parts is not the number of units,
 * ShowUnits asks again once per unit through ShowUnit. The batch call always puts "--" before the
 * names, while a single call adds it only before a name that begins with "-".
 */
#include "checks/unit_query.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <utility>

#include "command/command.h"
#include "common/buffer.h"

namespace nodeprobe {

namespace {

// The whole text must be a number: "12x" stops early and fails, "" fails, and "-1" fails as a
// std::uint64_t.
template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// --timestamp=unix writes "@" and the seconds; a unit that never was active
// has an empty value (older systemd versions write 0).
std::optional<std::int64_t> UnixTime(std::string_view value) {
  // For example, "@1765000000" gives 1765000000, while "", "@0" and a written-out date give
  // nothing.
  if (!value.starts_with('@')) return std::nullopt;
  std::optional<std::int64_t> seconds = Number<std::int64_t>(value.substr(1));
  if (!seconds || *seconds <= 0) return std::nullopt;
  return seconds;
}

// Both the batch call and the single-unit call ask for the same properties, in this one order.
constexpr char kShownProperties[] = "LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp";

// The query for one unit alone, as systemctl status is asked.
UnitShown ShowUnit(const CommandRunner& run, const std::string& runnerService, const CommandLimits& limits) {
  CapturedRun show = run(
      "systemctl", UnitArguments({"show", "--timestamp=unix", "-p", kShownProperties}, runnerService), nullptr, limits);
  // A failed call becomes this unit's properties, so the other units' answers are unaffected.
  if (show.error) return {runnerService, show.error};
  return {runnerService, ParseUnitProperties(show.stdOut->String())};
}

}  // namespace

std::vector<std::string> UnitArguments(std::vector<std::string> args, const std::string& runnerService) {
  if (runnerService.starts_with('-')) args.emplace_back("--");
  args.push_back(runnerService);
  return args;
}

UnitState QueryUnitStatus(const CommandRunner& run, const std::string& runnerService, const CommandLimits& limits) {
  // The buffers live only inside this call, so nothing of them is kept
  // while the unit's network check runs.
  CapturedRun status = run("systemctl", UnitArguments({"status"}, runnerService), nullptr, limits);
  if (status.error) return UnitState::NotRunning;
  if (status.stdOut->String().find("active (running)") != std::string::npos) return UnitState::Running;
  return UnitState::Unknown;
}

std::vector<std::string> ShowArguments(const std::vector<std::string>& runnerServices) {
  // "--" always comes first here, since a batch may mix names that do and do not begin with "-".
  std::vector<std::string> args{"show", "--timestamp=unix", "-p", kShownProperties, "--"};
  args.insert(args.end(), runnerServices.begin(), runnerServices.end());
  return args;
}

std::vector<std::string_view> SplitShowAnswer(std::string_view answer) {
  std::vector<std::string_view> parts;
  // npos means no part is open: either no line has been seen yet, or the last line was blank.
  size_t partStart = std::string_view::npos;  // where the current part began
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    // A blank line closes the open part. The part keeps its last line's '\n', so "a\n\nb" gives
    // "a\n" and "b".
    if (end == start) {
      if (partStart != std::string_view::npos) parts.push_back(answer.substr(partStart, start - partStart));
      partStart = std::string_view::npos;
    } else if (partStart == std::string_view::npos) {
      partStart = start;
    }
    // When the last line has no '\n', start goes past the end and the loop stops.
    start = end + 1;
  }
  // A part that runs to the end of the answer, with no blank line after it, is still kept.
  if (partStart != std::string_view::npos) parts.push_back(answer.substr(partStart));
  return parts;
}

Result<UnitProperties> ParseUnitProperties(std::string_view answer) {
  UnitProperties properties;
  bool loadStateSeen = false;
  while (!answer.empty()) {
    size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    // The value is everything after the first '=', so a value that itself holds '=' stays whole.
    std::string_view value = line.substr(equals + 1);
    if (key == "LoadState") {
      properties.loadState = value;
      // An empty LoadState counts as missing. If a key is repeated, the later line wins.
      loadStateSeen = !value.empty();
    } else if (key == "ActiveState") {
      properties.activeState = value;
    } else if (key == "SubState") {
      properties.subState = value;
    } else if (key == "NRestarts") {
      // An unreadable count sets restarts to nothing, even if an earlier line was readable.
      properties.restarts = Number<std::uint64_t>(value);
    } else if (key == "ActiveEnterTimestamp") {
      properties.activeSince = UnixTime(value);
    }
  }
  if (!loadStateSeen) return Error::Of("systemctl show: no LoadState in the answer");
  return properties;
}

std::vector<UnitShown> ShowUnits(const CommandRunner& run, const std::vector<std::string>& runnerServices,
                                 const CommandLimits& limits) {
  std::vector<UnitShown> shown;
  // An empty list runs no command at all.
  if (runnerServices.empty()) return shown;
  shown.reserve(runnerServices.size());
  CapturedRun all = run("systemctl", ShowArguments(runnerServices), nullptr, limits);
  if (!all.error) {
    std::vector<std::string_view> parts = SplitShowAnswer(all.stdOut->String());
    // Parts are matched to names by position alone, so a part too many or too few could pair
    // answers with the wrong units; the code falls back to one call per unit instead.
    if (parts.size() == runnerServices.size()) {
      for (size_t i = 0; i < parts.size(); ++i) shown.push_back({runnerServices[i], ParseUnitProperties(parts[i])});
      return shown;
    }
  }
  // The batch result is dropped entirely here, and every unit is asked alone.
  for (const std::string& runnerService : runnerServices) shown.push_back(ShowUnit(run, runnerService, limits));
  return shown;
}

}  // namespace nodeprobe
