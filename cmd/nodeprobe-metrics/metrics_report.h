#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "findings.h"
#include "unit_state.h"

namespace nodeprobe {

/// What the run itself adds to its findings.
struct RunSummary {
  double endedAt = 0;   // seconds since the epoch
  double duration = 0;  // seconds
  int exitStatus = 0;   // the status the report stands for
  std::string version;
};

/// Collects the findings of one run and renders them as metrics in the
/// Prometheus text exposition format.
class MetricsReport : public ReportSink {
 public:
  /// Keeps what the finding says; never stops the run.
  bool Take(const Finding& finding) override;

  /// The metrics of the findings taken so far and of run, every family with
  /// its HELP and TYPE lines, units in listing order.
  std::string Render(const RunSummary& run) const;

 private:
  struct ProbedServer {
    std::string server;  // scheme, host and port only
    ProbeResult result;
  };
  struct ListedUnit {
    std::string label;  // the unit name as valid UTF-8
    bool running = false;
    // From systemctl show, when it answered.
    std::optional<RunnerUnitState> state;
    std::optional<std::uint64_t> restarts;
    std::optional<std::int64_t> activeSince;
    std::optional<ProbedServer> probe;
  };

  void Keep(const DiskChecked& disk) { diskOk_ = !disk.error; }
  void Keep(const ListingChecked& listing) { listingOk_ = !listing.listError; }
  void Keep(const UnitChecked& unit);
  void Keep(const UnitShown& shown);
  void Keep(const ProbeChecked& probe);
  void Keep(const auto&) {}

  bool diskOk_ = false;
  bool listingOk_ = false;
  std::vector<ListedUnit> units_;
  std::set<std::string> labels_;  // of units_, to keep each label once
  bool lastUnitKept_ = false;     // whether the last unit checked went into units_
};

}  // namespace nodeprobe
