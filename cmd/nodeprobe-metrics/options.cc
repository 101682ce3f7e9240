#include "options.h"

#include <filesystem>
#include <string_view>

namespace nodeprobe {

namespace {

constexpr std::string_view kDirectoryOption = "--textfile-dir";
constexpr std::string_view kReportOption = "--report-file";
constexpr std::string_view kOptionalDirectoryOption = "--textfile-dir-optional";

Error Refused(std::string text) { return Error::Of(std::move(text)); }

// The value of option at arguments[i], given as "--option VALUE" (moving i
// on) or "--option=VALUE"; nothing when arguments[i] is not that option.
std::optional<std::string> ValueOf(std::string_view option, const std::vector<std::string>& arguments, size_t& i) {
  const std::string& argument = arguments[i];
  if (argument == option) return ++i < arguments.size() ? arguments[i] : std::string();
  if (argument.size() > option.size() && argument.starts_with(option) && argument[option.size()] == '=') {
    return argument.substr(option.size() + 1);
  }
  return std::nullopt;
}

Result<FilePlace> ReportPlace(const std::string& file) {
  const std::filesystem::path path(file);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Refused(std::string(kReportOption) + " needs a file name, not '" + file + "'");
  }
  const std::string directory = path.parent_path().string();
  return FilePlace{directory.empty() ? "." : directory, name};
}

}  // namespace

Result<MetricsOptions> ParseMetricsOptions(const std::vector<std::string>& arguments) {
  MetricsOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = MetricsOptions::Action::Help;
    } else if (argument == "--version") {
      options.action = MetricsOptions::Action::Version;
    } else if (argument == kOptionalDirectoryOption) {
      options.textfileDirectoryOptional = true;
    } else if (std::optional<std::string> directory = ValueOf(kDirectoryOption, arguments, i)) {
      if (directory->empty()) return Refused(std::string(kDirectoryOption) + " needs a directory");
      options.textfileDirectory = *directory;
    } else if (std::optional<std::string> file = ValueOf(kReportOption, arguments, i)) {
      if (file->empty()) return Refused(std::string(kReportOption) + " needs a file");
      Result<FilePlace> place = ReportPlace(*file);
      if (!place.ok()) return place.error();
      options.reportFile = *place;
    } else {
      return Refused("unknown argument '" + argument + "'");
    }
  }
  return options;
}

std::string MetricsUsage() {
  return std::string(
             "Usage: nodeprobe-metrics [--textfile-dir DIR] [--report-file FILE]\n"
             "                         [--textfile-dir-optional]\n"
             "\n"
             "Runs the nodeprobe checks once, prints their report on standard output, and\n"
             "writes the findings as Prometheus metrics to DIR/nodeprobe.prom, replacing\n"
             "the file at once, for node_exporter's textfile collector; with\n"
             "--report-file, also as a JSON report to FILE, replaced the same way.\n"
             "\n"
             "  --textfile-dir DIR  the directory to write to (default ") +
         kDefaultTextfileDirectory +
         ")\n"
         "  --textfile-dir-optional\n"
         "                      when DIR does not exist, write no metrics file and\n"
         "                      say so on standard error, without failing\n"
         "  --report-file FILE  also write the findings as a JSON report to FILE\n"
         "  --help              show this text and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Exit status: 0 after a full run, 1 when the disk report or the service\n"
         "listing failed, 2 when the metrics or the report could not be written or\n"
         "the arguments are wrong.\n";
}

}  // namespace nodeprobe
