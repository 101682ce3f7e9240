#include "plugin_options.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "safe_text.h"

namespace nodeprobe::plugin {

namespace {

Error Refused(std::string text) { return Error::Of(std::move(text)); }

// A whole number of digits only, within [low, high].
std::optional<std::int64_t> WholeNumber(std::string_view text, std::int64_t low, std::int64_t high) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

Error ReadMaxAge(std::string_view value, PluginOptions& options) {
  auto seconds = WholeNumber(value, 1, kMaxAgeSecondsLimit);
  if (!seconds)
    return Refused("--max-age needs a whole number of seconds from 1 to " + std::to_string(kMaxAgeSecondsLimit));
  options.maxAgeSeconds = *seconds;
  return {};
}

Error ReadCertificateDays(std::string_view value, PluginOptions& options) {
  const Error bad = Refused("--certificate-days needs WARN or WARN,CRIT in whole days from 0 to " +
                            std::to_string(kCertificateDaysLimit) + ", CRIT not above WARN");
  const size_t comma = value.find(',');
  auto warn = WholeNumber(value.substr(0, comma), 0, kCertificateDaysLimit);
  if (!warn) return bad;
  CertificateDays days{*warn, std::min(*warn, CertificateDays{}.crit)};
  if (comma != std::string_view::npos) {
    auto crit = WholeNumber(value.substr(comma + 1), 0, kCertificateDaysLimit);
    if (!crit || *crit > *warn) return bad;
    days.crit = *crit;
  }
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
  if (value.empty()) return Refused("--report needs a file");
  options.reportPath = std::string(value);
  return {};
}

using ValueReader = Error (*)(std::string_view, PluginOptions&);

struct ValueOption {
  std::string_view name;
  ValueReader read;
};

constexpr ValueOption kValueOptions[] = {
    {"--report", ReadReport},
    {"--max-age", ReadMaxAge},
    {"--certificate-days", ReadCertificateDays},
    {"--format", ReadFormat},
};

}  // namespace

Result<PluginOptions> ParsePluginOptions(const std::vector<std::string>& arguments) {
  PluginOptions options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.action = PluginOptions::Action::Help;
      continue;
    }
    if (argument == "--version" || argument == "-V") {
      options.action = PluginOptions::Action::Version;
      continue;
    }
    const ValueOption* option = nullptr;
    std::optional<std::string_view> value;
    for (const ValueOption& candidate : kValueOptions) {
      if (argument == candidate.name) {
        option = &candidate;
      } else if (argument.size() > candidate.name.size() && argument.starts_with(candidate.name) &&
                 argument[candidate.name.size()] == '=') {
        option = &candidate;
        value = std::string_view(argument).substr(candidate.name.size() + 1);
      }
    }
    if (!option) return Refused("unknown argument " + SafeText(argument));
    if (!value) {
      if (i + 1 == arguments.size()) return Refused(std::string(option->name) + " needs a value");
      value = arguments[++i];
    }
    if (Error problem = option->read(*value, options)) return problem;
  }
  return options;
}

std::string PluginUsage() {
  return std::string(
             "Usage: check_nodeprobe [--report FILE] [--max-age SECONDS] [--certificate-days WARN[,CRIT]]\n"
             "                       [--format nagios|checkmk]\n"
             "\n"
             "Reads the last JSON report of nodeprobe-metrics and prints the state of the\n"
             "host's runner services and their servers for a monitoring daemon. Needs no\n"
             "root, no network and no other command.\n"
             "\n"
             "  --report FILE                 the report to read (default ") +
         kDefaultReportPath +
         ")\n"
         "  --max-age SECONDS             UNKNOWN when the report ended longer ago (default 900)\n"
         "  --certificate-days WARN,CRIT  WARNING when a server's certificate ends within WARN\n"
         "                                days, CRITICAL within CRIT days or ended (default 14,2)\n"
         "  --format nagios|checkmk       a status line with performance data and a line a\n"
         "                                unit, or local-check lines (default nagios)\n"
         "  --help                        show this text and exit\n"
         "  --version                     show the version and exit\n"
         "\n"
         "Exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (also after --help and\n"
         "--version, and for wrong arguments).\n";
}

}  // namespace nodeprobe::plugin
