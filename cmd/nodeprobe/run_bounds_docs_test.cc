// The figures that the unit files, the manual pages and the README quote for
// the limits and for the worst case of a run, derived here from the limits
// themselves: when a limit or the shape of a run changes, this test fails
// until the texts follow.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "probe.h"
#include "run_limits.h"

namespace nodeprobe {

namespace {

using std::chrono::seconds;

// The host that the services' start time-out is made for.
constexpr int kWorstCaseRunners = 8;
// What systemd waits after stopping a service before it sends SIGKILL
// (DefaultTimeoutStopSec=; the units set no TimeoutStopSec=).
constexpr long kSystemdStopTimeout = 90;

long Seconds(std::chrono::milliseconds d) { return static_cast<long>(std::chrono::duration_cast<seconds>(d).count()); }

// The worst case of one run, reckoned from the standard limits: df, ls and
// grep; systemctl for each runner unit; cat, grep and the probe for each
// running runner with a configuration file. One request of the probe may
// connect, shake hands with an https proxy, wait for its CONNECT answer, shake
// hands with the server and wait for the response headers.
struct WorstCase {
  long command = 0;       // one outside command
  long request = 0;       // one request of a probe
  long probe = 0;         // one probe, every request used
  long fixed = 0;         // the commands run once
  long perUnit = 0;       // for each runner unit
  long perRunning = 0;    // for each running runner
  long run = 0;           // a host with kWorstCaseRunners running runners
  long startTimeout = 0;  // run, rounded up to whole minutes

  explicit WorstCase(const RunLimits& limits) {
    const ProbeLimits& p = limits.probe;
    command = Seconds(limits.command.time);
    request = Seconds(p.connect + p.tlsHandshake + p.proxyConnect + p.tlsHandshake + p.responseHeaders);
    probe = kMaxRequests * request;
    fixed = 3 * command;
    perUnit = command;
    perRunning = 2 * command + probe;
    run = fixed + kWorstCaseRunners * (perUnit + perRunning);
    startTimeout = (run + 59) / 60 * 60;
  }
};

// The worst case of one run of nodeprobe-metrics: the same commands one after
// another, with one systemctl show for every runner unit and, when that
// fails, one of its own beside systemctl status for each, and the probes
// beside them, kMetricsProbesAtOnce at once, so that the run ends at most one
// probe's time after the commands for each started group.
struct MetricsWorstCase {
  long fixed = 0;         // the commands run once: df, ls, grep, the show for all
  long perUnit = 0;       // for each runner unit: status and its own show
  long perRunning = 0;    // for each running runner: cat and grep
  long perGroup = 0;      // for each started group of kMetricsProbesAtOnce probes
  long run = 0;           // a host with kWorstCaseRunners running runners
  long startTimeout = 0;  // run, rounded up to whole minutes
  long leftoverAge = 0;   // startTimeout and systemd's stop time-out, rounded up to whole minutes

  explicit MetricsWorstCase(const WorstCase& plain) {
    fixed = plain.fixed + plain.command;
    perUnit = 2 * plain.command;
    perRunning = 2 * plain.command;
    perGroup = plain.probe;
    const long groups =
        (kWorstCaseRunners + static_cast<long>(kMetricsProbesAtOnce) - 1) / static_cast<long>(kMetricsProbesAtOnce);
    run = fixed + kWorstCaseRunners * (perUnit + perRunning) + groups * perGroup;
    startTimeout = (run + 59) / 60 * 60;
    leftoverAge = (startTimeout + kSystemdStopTimeout + 59) / 60 * 60;
  }
};

// A time span as systemd writes it ("4h1min") and in words ("4 hours 1 minute").
std::string SystemdSpan(long s) {
  std::string span;
  if (s / 3600 != 0) span += std::to_string(s / 3600) + "h";
  if (s % 3600 / 60 != 0) span += std::to_string(s % 3600 / 60) + "min";
  return span;
}

std::string Ordinal(long n) {
  const long last = n % 10;
  const bool teen = n % 100 / 10 == 1;
  return std::to_string(n) + (teen || last == 0 || last > 3 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd");
}

std::string Counted(long n, const std::string& unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); }

std::string SpanInWords(long s) {
  std::vector<std::string> parts;
  if (s / 3600 != 0) parts.push_back(Counted(s / 3600, "hour"));
  if (s % 3600 / 60 != 0) parts.push_back(Counted(s % 3600 / 60, "minute"));
  std::string words;
  for (const std::string& part : parts) {
    if (!words.empty()) words += ' ';
    words += part;
  }
  return words;
}

// A file of the source tree as running text: comment marks at line starts
// dropped and every run of white space one blank, so that a figure is found
// wherever the text happens to wrap.
std::string SourceText(const std::string& path) {
  std::ifstream in(std::string(NODEPROBE_SOURCE_DIR) + "/" + path);
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# ")) line.erase(0, 2);
    text += line + "\n";
  }
  std::string flowing;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    if (!blank)
      flowing += c;
    else if (!flowing.empty() && flowing.back() != ' ')
      flowing += ' ';
  }
  return flowing;
}

struct QuotedFigures {
  std::string file;
  std::vector<std::string> fragments;
};

TEST(RunBoundsDocs, TextsQuoteTheFiguresOfTheLimits) {
  const RunLimits limits;
  const WorstCase w(limits);
  const MetricsWorstCase m(w);
  const std::string atOnce = std::to_string(kMetricsProbesAtOnce);
  const std::string mib = std::to_string(limits.command.outputBytes >> 20) + " MiB";
  const std::string runners = std::to_string(kWorstCaseRunners);
  const std::string timeout = "TimeoutStartSec=" + SystemdSpan(w.startTimeout) + " ";
  const auto s = [](long n) { return std::to_string(n) + " s"; };
  const auto sec = [](long n) { return std::to_string(n) + " seconds"; };
  const QuotedFigures texts[] = {
      {"packaging/nodeprobe-check.service.in",
       {timeout, "stopped after " + s(w.command), "takes at most " + s(w.probe),
        "(" + std::to_string(kMaxRequests) + " requests", "each at most " + s(Seconds(limits.probe.connect)) + " to",
        s(Seconds(limits.probe.tlsHandshake)) + " per TLS handshake",
        s(Seconds(limits.probe.proxyConnect)) + " for the proxy's CONNECT answer",
        s(Seconds(limits.probe.responseHeaders)) + " for the response headers", "is so " + s(w.fixed) + " (df",
        "plus " + s(w.perUnit) + " (systemctl)", "plus " + s(w.perRunning) + " (cat, grep, the probe)",
        s(w.run) + " for " + runners + " running runners"}},
      {"packaging/nodeprobe-metrics.service.in",
       {"TimeoutStartSec=" + SystemdSpan(m.startTimeout) + " ", "each stopped after " + s(w.command),
        "at most " + atOnce + " at once, each at most " + s(w.probe),
        s(m.fixed) + " (df, ls, grep, one systemctl show for all listed runner units)",
        "+ " + s(m.perUnit) + " for each listed runner unit (systemctl status, and its own systemctl show",
        "+ " + s(m.perRunning) + " for each running runner with a configuration file (cat, grep)",
        "+ " + s(m.perGroup) + " for each started group of " + atOnce + " such runners",
        s(m.run) + " for " + runners + " running runners"}},
      {"packaging/nodeprobe.1.in",
       {"for at most " + std::to_string(kMaxRequests) + " requests in all",
        "when the " + Ordinal(kMaxRequests) + " redirect arrives", sec(w.command) + " after it started",
        "more than " + mib + " to", "the first " + mib + " are kept",
        sec(Seconds(limits.probe.connect)) + " to resolve the name",
        sec(Seconds(limits.probe.tlsHandshake)) + " for a TLS",
        sec(Seconds(limits.probe.proxyConnect)) + " for a proxy",
        "and " + sec(Seconds(limits.probe.responseHeaders)) + " from sending",
        "at most " + sec(w.request) + ", and one probe, with its " + std::to_string(kMaxRequests) +
            " requests, at most " + sec(w.probe),
        "after " + SpanInWords(w.startTimeout) + " is stopped",
        "a host with " + runners + " running runners (" + sec(w.fixed), sec(w.perUnit) + " for .BR systemctl",
        sec(w.perRunning - w.probe) + " for .B cat", "and " + sec(w.probe) + " for the probe"}},
      {"packaging/nodeprobe-metrics.1.in",
       {"at most " + atOnce + " at once", sec(m.fixed) + " for .BR df", sec(m.perUnit) + " for each listed runner unit",
        "written more than " + SpanInWords(m.leftoverAge) + " ago",
        "start time\\-out and the " + sec(kSystemdStopTimeout),
        sec(m.perRunning) + " for each running runner with a configuration file",
        sec(m.perGroup) + " for each started group of " + atOnce + " such runners",
        sec(m.run) + " for a host with " + runners + " running runners",
        "start time\\-out of " + SpanInWords(m.startTimeout)}},
      {"README.md",
       {sec(w.command) + " after its start", "(time limit of " + std::to_string(w.command) + "s passed)",
        "passes " + mib + " (\"read standard output: more than " + mib + "\")",
        "the " + std::to_string(Seconds(limits.probe.connect)) + "-second connect",
        sec(w.command) + " after its start or", "more than " + mib + " to one of its",
        "at most " + sec(w.probe) + " (" + std::to_string(kMaxRequests) + " requests of at most " + sec(w.request) +
            ")",
        "after " + SpanInWords(w.startTimeout) + ", the worst", "a host with " + runners + " running runners",
        "start time-out of " + SpanInWords(m.startTimeout) + " covers a host with " + runners + " running runners",
        "written more than " + SpanInWords(m.leftoverAge) + " ago", "at most " + atOnce + " at once"}},
  };
  EXPECT_EQ(std::chrono::duration_cast<seconds>(kLeftoverFileAge).count(), m.leftoverAge);
  for (const QuotedFigures& t : texts) {
    const std::string text = SourceText(t.file);
    ASSERT_FALSE(text.empty()) << t.file;
    for (const std::string& fragment : t.fragments) {
      EXPECT_NE(text.find(fragment), std::string::npos) << t.file << " does not say: " << fragment;
    }
  }
}

}  // namespace

}  // namespace nodeprobe
