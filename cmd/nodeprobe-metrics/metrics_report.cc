#include "metrics_report.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <utility>

#include "label_text.h"
#include "server_label.h"

namespace nodeprobe {

// The text format comes from prometheus-cpp's serializer rather than our own:
// measured on this tool, linking it adds one library of 137 KiB to the thirty
// that libcurl brings and about 0.5 M instructions to a run (of 14 M for an
// empty host), and its label escaping (backslash, double quote, line end) is
// the format's. Its registry is not used: it keeps the samples of a family in
// hash order, and a one-shot run has nothing to register. HELP texts are not
// escaped by it, so ours hold no backslash and no line end.

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;

ClientMetric Sample(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric sample;
  sample.label = std::move(labels);
  sample.gauge.value = value;
  return sample;
}

ClientMetric CounterSample(double value, std::vector<ClientMetric::Label> labels) {
  ClientMetric sample;
  sample.label = std::move(labels);
  sample.counter.value = value;
  return sample;
}

MetricFamily Gauge(std::string name, std::string help, std::vector<ClientMetric> samples) {
  return MetricFamily{std::move(name), std::move(help), prometheus::MetricType::Gauge, std::move(samples)};
}

MetricFamily Counter(std::string name, std::string help, std::vector<ClientMetric> samples) {
  return MetricFamily{std::move(name), std::move(help), prometheus::MetricType::Counter, std::move(samples)};
}

const char* ReasonLabel(ProbeFailure failure) {
  switch (failure) {
    case ProbeFailure::None:
      return "none";
    case ProbeFailure::Address:
      return "address";
    case ProbeFailure::Resolve:
      return "resolve";
    case ProbeFailure::Connect:
      return "connect";
    case ProbeFailure::Tls:
      return "tls";
    case ProbeFailure::Proxy:
      return "proxy";
    case ProbeFailure::Timeout:
      return "timeout";
    case ProbeFailure::Protocol:
      return "protocol";
    case ProbeFailure::Redirects:
      return "redirects";
  }
  return "protocol";
}

}  // namespace

bool MetricsReport::Take(const Finding& finding) {
  std::visit([this](const auto& f) { Keep(f); }, finding);
  return true;
}

void MetricsReport::Keep(const UnitChecked& unit) {
  // Two listed names can give the same label (names that differ only in
  // bytes that are not UTF-8, or a name listed twice); one time series
  // can hold only one of them, so the first one in listing order stays.
  std::string label = ValidUtf8(unit.unit);
  lastUnitKept_ = labels_.insert(label).second;
  if (!lastUnitKept_) return;
  ListedUnit kept;
  kept.label = std::move(label);
  kept.running = unit.state == UnitState::Running;
  units_.push_back(std::move(kept));
}

void MetricsReport::Keep(const UnitShown& shown) {
  // The properties follow the status of their own unit.
  if (!lastUnitKept_ || !shown.properties.ok()) return;
  ListedUnit& unit = units_.back();
  unit.state = StateOf(*shown.properties);
  unit.restarts = shown.properties->restarts;
  unit.activeSince = shown.properties->activeSince;
}

void MetricsReport::Keep(const ProbeChecked& probe) {
  // A probe follows the check of its own unit.
  if (!lastUnitKept_) return;
  units_.back().probe = ProbedServer{ValidUtf8(ServerLabel(probe.checkUrl)), probe.result};
}

std::string MetricsReport::Render(const RunSummary& run) const {
  std::vector<ClientMetric> running, state, restarts, activeSince, configured;
  std::vector<ClientMetric> reachable, probeDuration, failure, httpStatus, expiry;
  for (const ListedUnit& unit : units_) {
    const std::vector<ClientMetric::Label> unitLabel{{"unit", unit.label}};
    // An entry that is no unit (a drop-in directory, a stray file) is
    // neither running nor stopped.
    const bool notFound = unit.state == RunnerUnitState::NotFound;
    if (!notFound) running.push_back(Sample(unit.running ? 1 : 0, unitLabel));
    if (unit.state) {
      for (const RunnerUnitStateName& name : kRunnerUnitStates) {
        state.push_back(Sample(name.state == *unit.state ? 1 : 0, {{"unit", unit.label}, {"state", name.label}}));
      }
    }
    if (unit.restarts) restarts.push_back(CounterSample(static_cast<double>(*unit.restarts), unitLabel));
    if (unit.activeSince) activeSince.push_back(Sample(static_cast<double>(*unit.activeSince), unitLabel));
    if (unit.running && !notFound) configured.push_back(Sample(unit.probe ? 1 : 0, unitLabel));
    if (!unit.probe) continue;
    const ProbeResult& result = unit.probe->result;
    const std::vector<ClientMetric::Label> server{{"unit", unit.label}, {"server", unit.probe->server}};
    reachable.push_back(Sample(result.error ? 0 : 1, server));
    probeDuration.push_back(Sample(result.duration.count(), server));
    if (result.error) {
      std::vector<ClientMetric::Label> withReason = server;
      withReason.push_back({"reason", ReasonLabel(result.failure)});
      failure.push_back(Sample(1, std::move(withReason)));
    }
    if (result.httpStatus != 0) httpStatus.push_back(Sample(result.httpStatus, server));
    if (result.certificateExpiry) expiry.push_back(Sample(static_cast<double>(*result.certificateExpiry), server));
  }

  std::vector<MetricFamily> families{
      Gauge("nodeprobe_build_info", "The version of nodeprobe that wrote these metrics; always 1.",
            {Sample(1, {{"version", run.version}})}),
      Gauge("nodeprobe_last_run_timestamp_seconds", "When the last check run ended, in seconds since the epoch.",
            {Sample(run.endedAt)}),
      Gauge("nodeprobe_run_duration_seconds", "How long the last check run took, in seconds.", {Sample(run.duration)}),
      Gauge("nodeprobe_exit_status",
            "Exit status of the last check run: 0 after a full run, 1 when the disk report or the service "
            "listing failed or the report could not be written.",
            {Sample(run.exitStatus)}),
      Gauge("nodeprobe_disk_report_ok", "1 when the disk report (df -hl) was made, else 0.", {Sample(diskOk_ ? 1 : 0)}),
      Gauge("nodeprobe_service_listing_ok", "1 when the runner services could be listed, else 0.",
            {Sample(listingOk_ ? 1 : 0)}),
      Gauge("nodeprobe_runner_service_running",
            "1 when systemctl status says the listed runner service is active (running), else 0; not written for "
            "an entry that is no unit.",
            std::move(running)),
      Gauge("nodeprobe_runner_service_state",
            "1 for the state systemd reports for the listed entry, 0 for every other state.", std::move(state)),
      Counter("nodeprobe_runner_service_restarts_total",
              "How often systemd has restarted the listed runner service (NRestarts).", std::move(restarts)),
      Gauge("nodeprobe_runner_service_active_since_timestamp_seconds",
            "When the listed runner service last became active, in seconds since the epoch.", std::move(activeSince)),
      Gauge("nodeprobe_runner_server_configured",
            "1 when the running runner has a configuration file with a server address, so that its server was "
            "probed, else 0.",
            std::move(configured)),
      Gauge("nodeprobe_runner_server_reachable",
            "1 when the runner's server sent a response to the probe, whatever its status, else 0.",
            std::move(reachable)),
      Gauge("nodeprobe_runner_probe_duration_seconds", "How long the probe of the runner's server took, in seconds.",
            std::move(probeDuration)),
      Gauge("nodeprobe_runner_probe_failure", "1 for a failed probe of the runner's server, by class of failure.",
            std::move(failure)),
      Gauge("nodeprobe_runner_server_http_status", "HTTP status code of the final response to the probe.",
            std::move(httpStatus)),
      Gauge("nodeprobe_runner_server_certificate_expiry_timestamp_seconds",
            "Earliest notAfter of the verified certificate chain of an https server, in seconds since the epoch.",
            std::move(expiry)),
  };
  // A family without samples says nothing; its HELP and TYPE lines are left out.
  std::erase_if(families, [](const MetricFamily& family) { return family.metric.empty(); });
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace nodeprobe
