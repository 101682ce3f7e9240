#include "options.h"

#include <filesystem>
#include <string_view>

#include "option_scan.h"

namespace nodeprobe {

namespace {

using Kind = OptionEvent::Kind;

constexpr std::string_view kDirectoryOption = "--textfile-dir";
constexpr std::string_view kReportOption = "--report-file";

enum : int { kHelp = 'h', kVersion = 256, kDirectory, kOptionalDirectory, kReport };

constexpr OptionSpec kOptions[] = {
    {"help", kHelp, false},
    {"version", kVersion, false},
    {"textfile-dir", kDirectory, true},
    {"textfile-dir-optional", kOptionalDirectory, false},
    {"report-file", kReport, true},
};

Error Refused(std::string text) { return Error::Of(std::move(text)); }

// Only an option written out is taken: "-h" alone, or the whole long name.
// A shortened name, a letter in a group or any other word is unknown.
bool SpelledInFull(int id, const std::string& word) {
  if (id < 256 && word == std::string{'-', static_cast<char>(id)}) return true;
  for (const OptionSpec& spec : kOptions) {
    if (spec.id != id) continue;
    const std::string full = std::string("--") + spec.name;
    return word == full || (spec.takesValue && word.starts_with(full + "="));
  }
  return false;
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

// Takes one option; a missing value comes as an empty one, which each
// option with a value refuses in the same words.
Error Take(int id, const std::string& value, MetricsOptions& options) {
  switch (id) {
    case kHelp:
      options.action = MetricsOptions::Action::Help;
      return {};
    case kVersion:
      options.action = MetricsOptions::Action::Version;
      return {};
    case kOptionalDirectory:
      options.textfileDirectoryOptional = true;
      return {};
    case kDirectory:
      if (value.empty()) return Refused(std::string(kDirectoryOption) + " needs a directory");
      options.textfileDirectory = value;
      return {};
    case kReport: {
      if (value.empty()) return Refused(std::string(kReportOption) + " needs a file");
      Result<FilePlace> place = ReportPlace(value);
      if (!place.ok()) return place.error();
      options.reportFile = *place;
      return {};
    }
  }
  return {};
}

}  // namespace

Result<MetricsOptions> ParseMetricsOptions(const std::vector<std::string>& arguments) {
  MetricsOptions options;
  for (const OptionEvent& event : ScanOptions(kOptions, arguments)) {
    if (event.kind == Kind::End) break;
    const bool known = event.kind == Kind::Option || event.kind == Kind::MissingValue;
    if (!known || !SpelledInFull(event.id, event.word)) return Refused("unknown argument '" + event.word + "'");
    if (Error problem = Take(event.id, event.value, options)) return problem;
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
         "  -h, --help          show this text and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Exit status: 0 after a full run, 1 when the disk report or the service\n"
         "listing failed, 2 when the metrics or the report could not be written or\n"
         "the arguments are wrong.\n";
}

}  // namespace nodeprobe
