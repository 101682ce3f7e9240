#pragma once

#include <string>
#include <vector>

#include "result.h"

namespace nodeprobe {

/// The directory that Debian's node_exporter reads textfile metrics from.
inline constexpr char kDefaultTextfileDirectory[] = "/var/lib/prometheus/node-exporter";

struct MetricsOptions {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::string textfileDirectory = kDefaultTextfileDirectory;
};

/// Reads the arguments after the program name: --textfile-dir DIR (or
/// --textfile-dir=DIR), --help, --version. Fails for an unknown option, a
/// missing or empty value, or an operand.
Result<MetricsOptions> ParseMetricsOptions(const std::vector<std::string>& arguments);

/// The text --help prints.
std::string MetricsUsage();

}  // namespace nodeprobe
