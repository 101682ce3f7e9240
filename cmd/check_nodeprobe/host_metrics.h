#pragma once

#include <string>
#include <vector>

#include "assessment.h"

namespace nodeprobe::plugin {

/// One number of the host's performance data. Labels hold only lower-case
/// letters and '_'; a threshold is a range in its shortest form (see
/// ThresholdRange::Text: "0", any above 0, by default), or empty.
struct Metric {
  std::string label;
  std::string value;
  std::string unit;  // "s" or empty
  std::string warn;
  std::string crit;
  std::string min;
};

/// The host's performance data: the listed runners, those in each systemd
/// state, the servers that cannot be reached, the earliest certificate end
/// in days (when a certificate was seen) and the report's age in seconds
/// (when known). An unusable report has only its age. The ranges in use
/// stand on the counts they decide on: those of the runners down on
/// runners_inactive and runners_failed (whose sum, with the entries not
/// running without a state, they are checked against), those of the servers
/// on servers_unreachable, the minimum on runners_running ("N:").
std::vector<Metric> HostMetrics(const Assessment& assessment, const Thresholds& thresholds);

}  // namespace nodeprobe::plugin
