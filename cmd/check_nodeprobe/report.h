#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/report_words.h"
#include "timestamp.h"

namespace nodeprobe::plugin {

// The facts of one nodeprobe-metrics run as its JSON report holds them, as
// far as the plugin decides on them. Texts are as the report has them (valid
// UTF-8, but from outside: unit names, servers and errors are made safe only
// when shown). An optional is empty where the report leaves the fact out.
// The words of statuses and states are the writer's (report_words.h).

/// A step of the run as the report tells it: the disk report.
struct StepFacts {
  bool ok = true;
  std::string error;  // when not ok; may be empty
};

/// Listing the unit directory and keeping the runner names.
struct ListingFacts {
  bool ok = true;
  std::string error;                     // when not ok
  std::optional<std::string> grepError;  // keeping the names failed (grep found none, too)
  bool noRunnerUnits = false;            // grep found no runner unit: its error is no failure
};

struct CertificateFacts {
  std::optional<Timestamp> expiresAt;
  bool verified = false;
};

/// The probe of one runner's server.
struct ProbeFacts {
  std::string server;  // scheme, host and port, or "unparsable"
  bool reachable = false;
  std::string reason;  // when not reachable
  std::string detail;
  std::optional<int> httpStatus;
  std::optional<CertificateFacts> certificate;
};

struct UnitEntry {
  std::string name;
  UnitStatus status = UnitStatus::Unknown;  // what systemctl status decided
  std::optional<RunnerUnitState> state;     // the state systemd reports, by the writer's words
  std::optional<std::uint64_t> restarts;
  std::optional<Timestamp> activeSince;
  std::optional<bool> configured;
  std::optional<ProbeFacts> probe;
};

struct Report {
  std::string version;
  std::string host;
  Timestamp startedAt;
  Timestamp endedAt;
  StepFacts disk;
  std::optional<ListingFacts> listing;  // absent when the run ended before it
  std::vector<UnitEntry> units;         // in listing order
};

}  // namespace nodeprobe::plugin
