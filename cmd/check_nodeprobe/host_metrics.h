#pragma once

#include <string>
#include <vector>

#include "assessment.h"

namespace nodeprobe::plugin {

/// One number of the host's performance data. Labels hold only lower-case
/// letters and '_'; a threshold is a plain number, above which the state
/// turns ("0": any), or empty (no range forms: Icinga 2 cannot read them).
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
/// (when known). An unusable report has only its age.
std::vector<Metric> HostMetrics(const Assessment& assessment);

}  // namespace nodeprobe::plugin
