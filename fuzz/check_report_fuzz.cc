// check_nodeprobe on a report's text, in both output forms: whatever the
// text, it ends with one of the four states and output that a monitoring
// daemon can take.

#include <chrono>
#include <cstdint>
#include <string>

#include "check_run.h"
#include "fuzz_input.h"
#include "nagios_output.h"
#include "safe_text.h"

using namespace nodeprobe::plugin;

namespace {

// The time of every check: the seeds' reports end a little before it.
const Timestamp kNow = Timestamp(std::chrono::sys_days(std::chrono::year{2026} / 12 / 17)) + std::chrono::hours(12);

// Every line ends in a newline and holds no byte outside the safe ones,
// parentheses, and what each form adds: the nagios status line's
// performance data after " | ", the '[', ']' and ';' of its later lines; a
// local-check line's quoted name and its metrics.
void CheckLines(const std::string& output, OutputFormat format) {
  FUZZ_CHECK(!output.empty() && output.back() == '\n');
  std::string_view rest = output;
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (format == OutputFormat::Nagios && first) {
      FUZZ_CHECK(line.starts_with("NODEPROBE "));
      line = line.substr(0, line.find(" | "));
    }
    if (format == OutputFormat::Checkmk) {
      FUZZ_CHECK(line.size() > 2 && line[0] >= '0' && line[0] <= '3' && line[1] == ' ' && line[2] == '"');
      const size_t closing = line.find('"', 3);
      FUZZ_CHECK(closing != std::string_view::npos);
      const size_t text = line.find(' ', closing + 2);
      FUZZ_CHECK(text != std::string_view::npos);
      line = line.substr(text + 1);
    }
    for (char c : line) {
      const bool later = format == OutputFormat::Nagios && !first;
      FUZZ_CHECK(IsSafeByte(c) || c == '(' || c == ')' || (later && (c == '[' || c == ']' || c == ';')));
    }
    rest.remove_prefix(end + 1);
    first = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (OutputFormat format : {OutputFormat::Nagios, OutputFormat::Checkmk}) {
    PluginOptions options;
    options.format = format;
    PluginOutput output = CheckReportText(text, "report.json", options, kNow);
    FUZZ_CHECK(ExitStatus(output.state) >= 0 && ExitStatus(output.state) <= 3);
    if (format == OutputFormat::Nagios) FUZZ_CHECK(output.text.size() <= kNagiosOutputBytes);
    CheckLines(output.text, format);
  }
  return 0;
}
