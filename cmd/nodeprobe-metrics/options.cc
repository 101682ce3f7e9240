#include "options.h"

namespace nodeprobe {

namespace {

constexpr char kDirectoryOption[] = "--textfile-dir";

Error Refused(std::string text) { return Error::Of(std::move(text)); }

}  // namespace

Result<MetricsOptions> ParseMetricsOptions(const std::vector<std::string>& arguments) {
  MetricsOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = MetricsOptions::Action::Help;
    } else if (argument == "--version") {
      options.action = MetricsOptions::Action::Version;
    } else if (argument == kDirectoryOption) {
      if (++i == arguments.size()) return Refused(std::string(kDirectoryOption) + " needs a directory");
      options.textfileDirectory = arguments[i];
    } else if (argument.starts_with(std::string(kDirectoryOption) + "=")) {
      options.textfileDirectory = argument.substr(sizeof kDirectoryOption);
    } else {
      return Refused("unknown argument '" + argument + "'");
    }
    if (options.textfileDirectory.empty()) return Refused(std::string(kDirectoryOption) + " needs a directory");
  }
  return options;
}

std::string MetricsUsage() {
  return std::string(
             "Usage: nodeprobe-metrics [--textfile-dir DIR]\n"
             "\n"
             "Runs the nodeprobe checks once, prints their report on standard output, and\n"
             "writes the findings as Prometheus metrics to DIR/nodeprobe.prom, replacing\n"
             "the file at once, for node_exporter's textfile collector.\n"
             "\n"
             "  --textfile-dir DIR  the directory to write to (default ") +
         kDefaultTextfileDirectory +
         ")\n"
         "  --help              show this text and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Exit status: 0 after a full run, 1 when the disk report or the service\n"
         "listing failed, 2 when the metrics could not be written or the arguments\n"
         "are wrong.\n";
}

}  // namespace nodeprobe
