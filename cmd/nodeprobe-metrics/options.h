#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nodeprobe {

/// The directory that Debian's node_exporter reads textfile metrics from.
inline constexpr char kDefaultTextfileDirectory[] = "/var/lib/prometheus/node-exporter";

/// A file to write, as the directory it goes in and its name there.
struct FilePlace {
  std::string directory;
  std::string name;
};

struct MetricsOptions {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  std::string textfileDirectory = kDefaultTextfileDirectory;
  // A textfile directory that does not exist is no error: no metrics file.
  bool textfileDirectoryOptional = false;
  std::optional<FilePlace> reportFile;  // the JSON report, when asked for
};

/// Reads the arguments after the program name, by getopt_long(3), each
/// option written out in full: --textfile-dir DIR, --report-file FILE (each
/// also as --option=VALUE), --textfile-dir-optional, -h/--help, --version.
/// Fails, at the first wrong argument, for an unknown option (a shortened
/// name or a group of letters included), a missing or empty value, a report
/// file without a name (ending in "/", "." or ".."), "--" or an operand.
Result<MetricsOptions> ParseMetricsOptions(const std::vector<std::string>& arguments);

/// The text --help prints.
std::string MetricsUsage();

}  // namespace nodeprobe
