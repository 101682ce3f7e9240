// The figures that the unit files, the manual pages, the README and the
// performance notes quote for the limits and for the worst case of a run,
// taken from the limits and the worst case that bounds.h works out from them:
// when a limit or the shape of a run changes, this test fails until the texts
// follow.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "common/bounds.h"

namespace nodeprobe {

namespace {

using std::chrono::seconds;

long Seconds(std::chrono::milliseconds d) { return static_cast<long>(std::chrono::duration_cast<seconds>(d).count()); }

// The worst case of a run in whole seconds, as the texts quote it, from the
// worst case that the limits give.
struct QuotedWorstCase {
  long command = 0;       // one outside command
  long request = 0;       // one request of a probe
  long probe = 0;         // one probe, every request used
  long fixed = 0;         // the commands run once
  long perUnit = 0;       // for each runner unit
  long perRunning = 0;    // for each running runner
  long perGroup = 0;      // for each started group of probes
  long run = 0;           // a host with kWorstCaseRunners running runners
  long startTimeout = 0;  // run, rounded up to whole minutes
  long leftoverAge = 0;   // how old a temporary file must be to be removed as a leftover

  QuotedWorstCase(const RunLimits& limits, const RunWorstCase& w) {
    command = Seconds(limits.command.time);
    request = Seconds(RequestWorstCase(limits.probe));
    probe = Seconds(ProbeWorstCase(limits.probe));
    fixed = Seconds(w.once);
    perUnit = Seconds(w.perUnit);
    perRunning = Seconds(w.perRunning);
    perGroup = Seconds(w.perGroup);
    run = Seconds(w.For(kWorstCaseRunners));
    startTimeout = Seconds(StartTimeout(w.For(kWorstCaseRunners)));
    leftoverAge = Seconds(kLeftoverFileAge);
  }
};

// A span in seconds as the texts write it: "2", "0.3".
std::string DecimalSeconds(std::chrono::milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  long rest = static_cast<long>(d.count() % 1000);
  if (rest == 0) return text;
  std::string fraction = std::to_string(1000 + rest).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return text + "." + fraction;
}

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
  const QuotedWorstCase w(limits, CheckWorstCase(limits));
  const QuotedWorstCase m(limits, MetricsWorstCase(limits));
  const std::string atOnce = std::to_string(kMetricsProbesAtOnce);
  const std::string mib = std::to_string(limits.command.outputBytes >> 20) + " MiB";
  const std::string runners = std::to_string(kWorstCaseRunners);
  const std::string bytes = std::to_string(kMaxCertificateText) + " bytes";
  const std::string stack = std::to_string(limits.threadStack >> 10) + " KiB";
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
        sec(w.perRunning - w.probe) + " for .B cat", "and " + sec(w.probe) + " for the probe",
        "addresses left but at least " + DecimalSeconds(limits.probe.addressMinimum) + " seconds",
        "in parallel after " + DecimalSeconds(limits.probe.otherFamily) + " seconds"}},
      {"packaging/nodeprobe-metrics.1.in",
       {"at most " + atOnce + " at once", sec(m.fixed) + " for .BR df", sec(m.perUnit) + " for each listed runner unit",
        "written more than " + SpanInWords(m.leftoverAge) + " ago",
        "start time\\-out and the " + sec(kSystemdStopTimeout.count()),
        sec(m.perRunning) + " for each running runner with a configuration file",
        sec(m.perGroup) + " for each started group of " + atOnce + " such runners",
        sec(m.run) + " for a host with " + runners + " running runners",
        "start time\\-out of " + SpanInWords(m.startTimeout), "each cut at " + bytes,
        "the error and the first " + std::to_string(kMaxStepStdErr) + " bytes of what", "has a stack of " + stack}},
      {"README.md",
       {sec(w.command) + " after its start", "(time limit of " + std::to_string(w.command) + "s passed)",
        "passes " + mib + " (\"read standard output: more than " + mib + "\")",
        "the " + std::to_string(Seconds(limits.probe.connect)) + "-second connect",
        sec(w.command) + " after its start or", "more than " + mib + " to one of its",
        "at most " + sec(w.probe) + " (" + std::to_string(kMaxRequests) + " requests of at most " + sec(w.request) +
            ")",
        "after " + SpanInWords(w.startTimeout) + ", the worst", "a host with " + runners + " running runners",
        "start time-out of " + SpanInWords(m.startTimeout) + " covers a host with " + runners + " running runners",
        "at most " + atOnce + " at once", "each cut at " + bytes,
        "written more than " + SpanInWords(m.leftoverAge) + " ago"}},
      {"doc/performance.md",
       {"its " + std::to_string(Seconds(limits.probe.responseHeaders)) + "-second wait for the response headers",
        "each with a stack of " + stack}},
  };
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
