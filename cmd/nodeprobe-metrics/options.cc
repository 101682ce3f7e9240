/*
 * Turns the arguments after the program name into MetricsOptions. A table pairs each option's scan
 * spec with a reader. ParseMetricsOptions walks the scan's events over that table, refuses any
 * word that is not a known option written in full, and hands each value to its row's reader. Every
 * reader sets only its own field of the one MetricsOptions, so an option given twice keeps its
 * last value. The first refusal ends the parse.
 */
#include "options.h"

#include <filesystem>
#include <string_view>

#include "common/option_scan.h"

namespace nodeprobe {

namespace {

using Kind = OptionEvent::Kind;

constexpr std::string_view kDirectoryOption = "--textfile-dir";
constexpr std::string_view kReportOption = "--report-file";

Error Refused(std::string text) { return Error::Of(std::move(text)); }

// Splits the value with std::filesystem: "/var/lib/nodeprobe/report.json" gives
// ("/var/lib/nodeprobe", "report.json") and "/r.json" gives ("/", "r.json"). A trailing "/" leaves
// the name empty and "dir/.." makes it "..", and both are refused.
Result<FilePlace> ReportPlace(const std::string& file) {
  const std::filesystem::path path(file);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return Refused(std::string(kReportOption) + " needs a file name, not '" + file + "'");
  }
  const std::string directory = path.parent_path().string();
  // A bare name such as "report.json" has no parent path, so it is placed in "." and the directory
  // is never empty.
  return FilePlace{directory.empty() ? "." : directory, name};
}

// Each reader takes a missing value as an empty one, which the options with
// a value refuse in the same words.

Error ReadDirectory(std::string_view value, MetricsOptions& options) {
  if (value.empty()) return Refused(std::string(kDirectoryOption) + " needs a directory");
  options.textfileDirectory = std::string(value);
  return {};
}

Error ReadOptionalDirectory(std::string_view, MetricsOptions& options) {
  options.textfileDirectoryOptional = true;
  return {};
}

Error ReadReport(std::string_view value, MetricsOptions& options) {
  if (value.empty()) return Refused(std::string(kReportOption) + " needs a file");
  Result<FilePlace> place = ReportPlace(std::string(value));
  // ReportPlace's refusal is passed on as it is, quoting the value as given.
  if (!place.ok()) return place.error();
  options.reportFile = *place;
  return {};
}

Error ReadHelp(std::string_view, MetricsOptions& options) {
  // Help and Version both write the one action field, so of "--version -h" the later one, Help, is
  // kept.
  options.action = MetricsOptions::Action::Help;
  return {};
}

Error ReadVersion(std::string_view, MetricsOptions& options) {
  options.action = MetricsOptions::Action::Version;
  return {};
}

// Every option, as the scan knows it (its short letter, or a number above
// any letter for none), and what reads it.
constexpr OptionRow<MetricsOptions> kOptions[] = {
    {{"textfile-dir", 256, true}, ReadDirectory}, {{"textfile-dir-optional", 257, false}, ReadOptionalDirectory},
    {{"report-file", 258, true}, ReadReport},     {{"help", 'h', false}, ReadHelp},
    {{"version", 259, false}, ReadVersion},
};

// Only an option written out is taken: "-h" alone, or the whole long name.
// A shortened name, a letter in a group or any other word is unknown.
bool SpelledInFull(const OptionSpec& spec, const std::string& word) {
  // Ids below 256 are letters, so for 'h' only the exact word "-h" matches and "-hh" does not.
  if (spec.id < 256 && word == std::string{'-', static_cast<char>(spec.id)}) return true;
  const std::string full = std::string("--") + spec.name;
  // A value may follow "=" only for an option that takes one, so "--help=yes" is refused, and
  // "--report" is refused as a shortened name.
  return word == full || (spec.takesValue && word.starts_with(full + "="));
}

}  // namespace

Result<MetricsOptions> ParseMetricsOptions(const std::vector<std::string>& arguments) {
  MetricsOptions options;
  for (const OptionEvent& event : ScanOptions(kOptions, arguments)) {
    if (event.kind == Kind::End) break;
    // A missing value still counts as known, so its reader refuses it with the option's own
    // message rather than "unknown argument".
    const bool known = event.kind == Kind::Option || event.kind == Kind::MissingValue;
    const OptionRow<MetricsOptions>& option = RowOf(kOptions, event.id);
    // An event whose word is not the option written in full, such as "--vers" for --version, is
    // refused with the word as it was written.
    if (!known || !SpelledInFull(option.spec, event.word)) return Refused("unknown argument '" + event.word + "'");
    // Arguments after the first refused one are never looked at: "--textfile-dir= --bogus" reports
    // only the empty directory.
    if (Error problem = option.read(event.value, options)) return problem;
  }
  return options;
}

// The default directory is spliced in from kDefaultTextfileDirectory, so the text always shows the
// value the parser uses.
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
