/*
 * Turns the plugin's command line into PluginOptions. ScanOptions splits the words into events,
 * and each option event goes to the reader that its row in kOptions names. The reader checks the
 * value and writes its fields. The first refused value, missing value, unknown word or operand
 * ends the parse with an error that names it. Fields no option sets keep the header's defaults. A
 * repeated option overwrites its earlier value, except --exclude, which collects patterns.
 */
#include "plugin_options.h"

#include <algorithm>
#include <string_view>

#include "common/option_scan.h"
#include "safe_text.h"

namespace nodeprobe::plugin {

namespace {

Error Refused(std::string text) { return Error::Of(std::move(text)); }

// A whole number of seconds from 1 to limit, for the option `name`.
Error ReadSeconds(std::string_view value, std::string_view name, std::int64_t limit, std::int64_t& seconds) {
  // WholeNumber bounds the value to 1..limit, so 0, negatives and, for --timeout, 3601 are
  // refused. seconds is written only on success.
  auto read = WholeNumber(value, 1, limit);
  if (!read) return Refused(std::string(name) + " needs a whole number of seconds from 1 to " + std::to_string(limit));
  seconds = *read;
  return {};
}

Error ReadMaxAge(std::string_view value, PluginOptions& options) {
  return ReadSeconds(value, "--max-age", kMaxAgeSecondsLimit, options.maxAgeSeconds);
}

Error ReadCertificateDays(std::string_view value, PluginOptions& options) {
  const Error bad = Refused("--certificate-days needs WARN or WARN,CRIT in whole days from 0 to " +
                            std::to_string(kCertificateDaysLimit) + ", CRIT not above WARN");
  // Without a comma, npos makes substr take the whole value as WARN.
  const size_t comma = value.find(',');
  auto warn = WholeNumber(value.substr(0, comma), 0, kCertificateDaysLimit);
  if (!warn) return bad;
  // Without CRIT, crit is the default 2 unless WARN is lower: "30" gives 30,2 and "1" gives 1,1,
  // so crit never exceeds warn.
  CertificateDays days{*warn, std::min(*warn, kDefaultCritDays)};
  if (comma != std::string_view::npos) {
    auto crit = WholeNumber(value.substr(comma + 1), 0, kCertificateDaysLimit);
    // CRIT above WARN is refused: "5,7" fails, while "5,5" and "5,0" pass.
    if (!crit || *crit > *warn) return bad;
    days.crit = *crit;
  }
  // Written only after every part passes, so a refused value leaves the earlier setting as it was.
  options.certificateDays = days;
  return {};
}

Error ReadFormat(std::string_view value, PluginOptions& options) {
  if (value == "nagios") {
    options.format = OutputFormat::Nagios;
  } else if (value == "checkmk") {
    options.format = OutputFormat::Checkmk;
  } else {
    return Refused("--format needs nagios or checkmk");
  }
  return {};
}

Error ReadReport(std::string_view value, PluginOptions& options) {
  // An empty path is refused here, before it reaches the file reading.
  if (value.empty()) return Refused("--report needs a file");
  options.reportPath = std::string(value);
  return {};
}

// RANGE or RANGE,RANGE: the runners down, then the servers unreachable.
Error ReadRanges(std::string_view value, std::string_view name, std::optional<ThresholdRange> CountThresholds::*which,
                 PluginOptions& options) {
  const size_t comma = value.find(',');
  auto down = ParseThresholdRange(value.substr(0, comma));
  // One range sets both counts: "-c 2" gives 2 for the runners down and for the servers
  // unreachable, while "-c 2,0" gives 2 and 0.
  auto unreachable = comma == std::string_view::npos ? down : ParseThresholdRange(value.substr(comma + 1));
  if (!down || !unreachable) {
    return Refused(std::string(name) +
                   " needs RANGE or RANGE,RANGE (the runners down, the servers unreachable), each of whole "
                   "numbers, its start not above its end");
  }
  // which picks warn or crit through a member pointer, so one reader serves both --warning and
  // --critical. The other member of each pair is left as it was, so -w 1 keeps crit's default.
  options.runnersDown.*which = down;
  options.serversUnreachable.*which = unreachable;
  return {};
}

Error ReadWarning(std::string_view value, PluginOptions& options) {
  return ReadRanges(value, "--warning", &CountThresholds::warn, options);
}

Error ReadCritical(std::string_view value, PluginOptions& options) {
  return ReadRanges(value, "--critical", &CountThresholds::crit, options);
}

Error ReadExclude(std::string_view value, PluginOptions& options) {
  if (value.empty()) return Refused("--exclude needs a pattern");
  // Appends, so every repeated --exclude adds a pattern.
  options.excludePatterns.emplace_back(value);
  return {};
}

Error ReadMinRunners(std::string_view value, PluginOptions& options) {
  // 0 is accepted and means no minimum.
  auto count = WholeNumber(value, 0, kMinRunnersLimit);
  if (!count) return Refused("--min-runners needs a whole number from 0 to " + std::to_string(kMinRunnersLimit));
  options.minRunners = *count;
  return {};
}

Error ReadTimeout(std::string_view value, PluginOptions& options) {
  return ReadSeconds(value, "--timeout", kTimeoutSecondsLimit, options.timeoutSeconds);
}

Error ReadHelp(std::string_view, PluginOptions& options) {
  // Only marks the action. Parsing goes on, so a bad later argument still fails even with --help,
  // and main prints the usage only after a full parse.
  options.action = PluginOptions::Action::Help;
  return {};
}

Error ReadVersion(std::string_view, PluginOptions& options) {
  options.action = PluginOptions::Action::Version;
  return {};
}

// Every option, as the scan knows it (its short letter, or a number above
// any letter for none), and what reads it.
constexpr OptionRow<PluginOptions> kOptions[] = {
    {{"report", 256, true}, ReadReport},
    {{"max-age", 257, true}, ReadMaxAge},
    {{"certificate-days", 258, true}, ReadCertificateDays},
    {{"format", 259, true}, ReadFormat},
    {{"warning", 'w', true}, ReadWarning},
    {{"critical", 'c', true}, ReadCritical},
    {{"exclude", 260, true}, ReadExclude},
    {{"min-runners", 261, true}, ReadMinRunners},
    {{"timeout", 't', true}, ReadTimeout},
    {{"help", 'h', false}, ReadHelp},
    {{"version", 'V', false}, ReadVersion},
};

}  // namespace

Result<PluginOptions> ParsePluginOptions(const std::vector<std::string>& arguments) {
  PluginOptions options;
  // The first error returns at once, and the options read so far are dropped with it.
  for (const OptionEvent& event : ScanOptions(kOptions, arguments)) {
    switch (event.kind) {
      case OptionEvent::Kind::Option:
        // RowOf maps the event's id, a short letter or 256 to 261 for the long-only options, back
        // to its row.
        if (Error problem = RowOf(kOptions, event.id).read(event.value, options)) return problem;
        break;
      // A "--" separator carries no value to read.
      case OptionEvent::Kind::Separator:
        break;
      case OptionEvent::Kind::MissingValue:
        // The name comes from the row, not from the typed word, so an abbreviation such as --max
        // still names --max-age.
        return Refused("--" + std::string(RowOf(kOptions, event.id).spec.name) + " needs a value");
      case OptionEvent::Kind::Unknown:
      case OptionEvent::Kind::Operand:
        // The word comes straight from the command line, so it goes through SafeText before it is
        // echoed.
        return Refused("unknown argument " + SafeText(event.word));
      case OptionEvent::Kind::End:
        return options;
    }
  }
  // Reached when the events run out without an End event; the options are as complete as they
  // would be with one.
  return options;
}

// Figures are spliced in from the constants, so the usage text follows plugin_bounds.h without
// edits.
std::string PluginUsage() {
  return std::string(
             "Usage: check_nodeprobe [--report FILE] [--max-age SECONDS] [--certificate-days WARN[,CRIT]]\n"
             "                       [-w RANGE[,RANGE]] [-c RANGE[,RANGE]] [--exclude PATTERN]...\n"
             "                       [--min-runners N] [-t SECONDS] [--format nagios|checkmk]\n"
             "\n"
             "Reads the last JSON report of nodeprobe-metrics and prints the state of the\n"
             "host's runner services and their servers for a monitoring daemon. Needs no\n"
             "root, no network and no other command.\n"
             "\n"
             "  --report FILE                 the report to read (default ") +
         kDefaultReportPath +
         ")\n"
         "  --max-age SECONDS             UNKNOWN when the report ended longer ago (default " +
         std::to_string(kDefaultMaxAge.count()) +
         ")\n"
         "  --certificate-days WARN,CRIT  WARNING when a server's certificate ends within WARN\n"
         "                                days, CRITICAL within CRIT days or ended (default " +
         std::to_string(kDefaultWarnDays) + "," + std::to_string(kDefaultCritDays) +
         ")\n"
         "  -w, --warning RANGE[,RANGE]   WARNING when the range alerts for the number of\n"
         "                                runners down, or of servers unreachable (one range\n"
         "                                for both, or one each; default none)\n"
         "  -c, --critical RANGE[,RANGE]  CRITICAL the same way (default 0: any)\n"
         "  --exclude PATTERN             leave out the units whose name matches the glob\n"
         "                                pattern, and their servers (repeatable)\n"
         "  --min-runners N               CRITICAL when fewer than N runners are running\n"
         "  -t, --timeout SECONDS         UNKNOWN when the check has not ended by then\n"
         "                                (default " +
         std::to_string(kDefaultTimeout.count()) +
         ")\n"
         "  --format nagios|checkmk       a status line with performance data and a line a\n"
         "                                unit, or local-check lines (default nagios)\n"
         "  -h, --help                    show this text and exit\n"
         "  -V, --version                 show the version and exit\n"
         "\n"
         "A RANGE is N (alert above N), N: (below N), ~:N (above N), N:M (outside N to M)\n"
         "or @N:M (inside N to M), in whole numbers.\n"
         "\n"
         "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also after --help and\n"
         "--version, and for wrong arguments).\n";
}

}  // namespace nodeprobe::plugin
