#include "metrics_report.h"

#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "common/bounds.h"
#include "common/enum_table.h"
#include "label_text.h"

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
using prometheus::MetricType;
using Id = MetricFamilyId;

constexpr MetricFamilyRow kFamilies[] = {
    {Id::BuildInfo, "nodeprobe_build_info", MetricType::Gauge,
     "The version of nodeprobe that wrote these metrics; always 1."},
    {Id::LastRunTimestamp, "nodeprobe_last_run_timestamp_seconds", MetricType::Gauge,
     "When the last check run ended, in seconds since the epoch."},
    {Id::RunDuration, "nodeprobe_run_duration_seconds", MetricType::Gauge,
     "How long the last check run took, in seconds."},
    {Id::ExitStatus, "nodeprobe_exit_status", MetricType::Gauge,
     "Exit status of the last check run: 0 after a full run, 1 when the disk report or the service "
     "listing failed or the report could not be written."},
    {Id::DiskReportOk, "nodeprobe_disk_report_ok", MetricType::Gauge,
     "1 when the disk report (df -hl) was made, else 0."},
    {Id::ServiceListingOk, "nodeprobe_service_listing_ok", MetricType::Gauge,
     "1 when the runner services could be listed, else 0."},
    {Id::ServiceRunning, "nodeprobe_runner_service_running", MetricType::Gauge,
     "1 when systemctl status says the listed runner service is active (running), else 0; not written for "
     "an entry that is no unit."},
    {Id::ServiceState, "nodeprobe_runner_service_state", MetricType::Gauge,
     "1 for the state systemd reports for the listed entry, 0 for every other state."},
    {Id::ServiceRestarts, "nodeprobe_runner_service_restarts_total", MetricType::Counter,
     "How often systemd has restarted the listed runner service (NRestarts); not written for an entry "
     "that is no unit."},
    {Id::ServiceActiveSince, "nodeprobe_runner_service_active_since_timestamp_seconds", MetricType::Gauge,
     "When the listed runner service last became active, in seconds since the epoch."},
    {Id::ServerConfigured, "nodeprobe_runner_server_configured", MetricType::Gauge,
     "1 when the running runner has a configuration file with a server address, so that its server was "
     "probed, else 0."},
    {Id::ServerReachable, "nodeprobe_runner_server_reachable", MetricType::Gauge,
     "1 when the runner's server sent a response to the probe, whatever its status, else 0."},
    {Id::ProbeDuration, "nodeprobe_runner_probe_duration_seconds", MetricType::Gauge,
     "How long the probe of the runner's server took, in seconds."},
    {Id::ProbeFailure, "nodeprobe_runner_probe_failure", MetricType::Gauge,
     "1 for a failed probe of the runner's server, by class of failure and the detail within it."},
    {Id::ProbePhaseSeconds, "nodeprobe_runner_probe_phase_seconds", MetricType::Gauge,
     "Seconds the probe spent in each phase, summed over every request it made; not written for a phase "
     "that did not take place."},
    {Id::ProbeRequests, "nodeprobe_runner_probe_requests", MetricType::Gauge,
     "Requests the probe made: the redirects it followed plus one."},
    {Id::ServerHttpStatus, "nodeprobe_runner_server_http_status", MetricType::Gauge,
     "HTTP status code of the final response to the probe."},
    {Id::ServerHttpVersion, "nodeprobe_runner_server_http_version", MetricType::Gauge,
     "HTTP version of the final response to the probe: 1.0, 1.1 or 2."},
    {Id::CertificateExpiry, "nodeprobe_runner_server_certificate_expiry_timestamp_seconds", MetricType::Gauge,
     "Earliest notAfter of an https server's certificate chain as far as verification built it (the leaf at "
     "least), also when verification failed, in seconds since the epoch."},
    {Id::CertificateVerified, "nodeprobe_runner_server_certificate_verified", MetricType::Gauge,
     "1 when the https server's certificate chain verified and its name matched, else 0."},
    {Id::CertificateInfo, "nodeprobe_runner_server_certificate_info", MetricType::Gauge,
     "The https server's leaf certificate: subject and issuer (RFC 2253) and serial number; always 1."},
};
static_assert(RowsInOrder(kFamilies, &MetricFamilyRow::id, Id::CertificateInfo));

// A sample keeps its value in the gauge field until its family is made (Family).
ClientMetric Sample(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric sample;
  sample.label = std::move(labels);
  sample.gauge.value = value;
  return sample;
}

// The family id with these samples; a counter's take their value into the
// counter field, which the serializer reads for it.
MetricFamily Family(Id id, std::vector<ClientMetric> samples) {
  const MetricFamilyRow& row = kFamilies[static_cast<std::size_t>(id)];
  if (row.type == MetricType::Counter) {
    for (ClientMetric& sample : samples) sample.counter.value = std::exchange(sample.gauge.value, 0);
  }
  return MetricFamily{std::string(row.name), std::string(row.help), row.type, std::move(samples)};
}

}  // namespace

std::span<const MetricFamilyRow> MetricFamilies() { return kFamilies; }

namespace {

using Labels = std::vector<ClientMetric::Label>;

Labels With(Labels labels, std::string name, std::string value) {
  labels.push_back({std::move(name), std::move(value)});
  return labels;
}

// The samples of the probe's families, one vector per family.
struct ProbeSamples {
  std::vector<ClientMetric> reachable, duration, failure, httpStatus, httpVersion, requests, phases, expiry, verified,
      info;
};

// What verification showed of an https server's chain, also when it failed.
void AddCertificate(const ServerCertificate& certificate, const Labels& server, ProbeSamples& out) {
  if (certificate.expiry) out.expiry.push_back(Sample(static_cast<double>(*certificate.expiry), server));
  out.verified.push_back(Sample(certificate.verified ? 1 : 0, server));
  // Text from the server's certificate, the one outside text in a label:
  // bounded and valid UTF-8, so that no server can make a scrape fail.
  Labels leaf = With(server, "subject", ValidUtf8Prefix(certificate.subject, kMaxCertificateText));
  leaf = With(std::move(leaf), "issuer", ValidUtf8Prefix(certificate.issuer, kMaxCertificateText));
  leaf = With(std::move(leaf), "serial", ValidUtf8Prefix(certificate.serial, kMaxCertificateText));
  out.info.push_back(Sample(1, std::move(leaf)));
}

// A phase that did not take place has no series, not a zero.
void AddPhases(const PhaseTimes& t, const Labels& server, ProbeSamples& out) {
  for (const auto& [phase, seconds] :
       {std::pair{"resolve", t.resolve}, std::pair{"connect", t.connect}, std::pair{"tls", t.tls},
        std::pair{"proxy", t.proxy}, std::pair{"request", t.request}}) {
    if (seconds) out.phases.push_back(Sample(seconds->count(), With(server, "phase", phase)));
  }
}

void AddProbe(const ProbeResult& result, const Labels& server, ProbeSamples& out) {
  out.reachable.push_back(Sample(result.error ? 0 : 1, server));
  out.duration.push_back(Sample(result.duration.count(), server));
  if (result.error) {
    Labels why = With(server, "reason", std::string(FailureLabel(result.failure())));
    why = With(std::move(why), "detail", std::string(DetailLabel(result.detail)));
    out.failure.push_back(Sample(1, std::move(why)));
  }
  if (result.httpStatus != 0) out.httpStatus.push_back(Sample(result.httpStatus, server));
  if (result.httpVersion != 0) out.httpVersion.push_back(Sample(result.httpVersion, server));
  out.requests.push_back(Sample(result.requests, server));
  AddPhases(result.phases, server, out);
  if (result.certificate) AddCertificate(*result.certificate, server, out);
}

}  // namespace

std::string RenderMetrics(const RunRecord& record, const RunSummary& run) {
  std::vector<ClientMetric> running, state, restarts, activeSince, configured;
  ProbeSamples probes;
  std::set<std::string> labels;  // written so far, to keep each once
  for (const RecordedUnit& unit : record.units()) {
    const std::string label = ValidUtf8(unit.unit);
    if (!labels.insert(label).second) continue;
    const std::vector<ClientMetric::Label> unitLabel{{"unit", label}};
    // An entry that is no unit (a drop-in directory, a stray file) is
    // neither running nor stopped, and systemd restarts nothing of it.
    const bool notFound = unit.state == RunnerUnitState::NotFound;
    if (!notFound) running.push_back(Sample(unit.status == UnitState::Running ? 1 : 0, unitLabel));
    if (unit.state) {
      for (const RunnerUnitStateName& name : kRunnerUnitStates) {
        state.push_back(Sample(name.state == *unit.state ? 1 : 0, {{"unit", label}, {"state", name.label}}));
      }
    }
    if (unit.restarts) restarts.push_back(Sample(static_cast<double>(*unit.restarts), unitLabel));
    if (unit.activeSince) activeSince.push_back(Sample(static_cast<double>(*unit.activeSince), unitLabel));
    if (std::optional<bool> hasServer = unit.Configured()) configured.push_back(Sample(*hasServer ? 1 : 0, unitLabel));
    if (unit.probe) {
      AddProbe(unit.probe->result, {{"unit", label}, {"server", ValidUtf8(unit.probe->server)}}, probes);
    }
  }
  const double endedAt = std::chrono::duration<double>(run.endedAt.time_since_epoch()).count();
  const bool diskOk = record.disk() && !record.disk()->error;
  const bool listingOk = record.listing() && !record.listing()->error;

  std::vector<MetricFamily> families{
      Family(Id::BuildInfo, {Sample(1, {{"version", run.version}})}),
      Family(Id::LastRunTimestamp, {Sample(endedAt)}),
      Family(Id::RunDuration, {Sample(run.duration)}),
      Family(Id::ExitStatus, {Sample(run.exitStatus)}),
      Family(Id::DiskReportOk, {Sample(diskOk ? 1 : 0)}),
      Family(Id::ServiceListingOk, {Sample(listingOk ? 1 : 0)}),
      Family(Id::ServiceRunning, std::move(running)),
      Family(Id::ServiceState, std::move(state)),
      Family(Id::ServiceRestarts, std::move(restarts)),
      Family(Id::ServiceActiveSince, std::move(activeSince)),
      Family(Id::ServerConfigured, std::move(configured)),
      Family(Id::ServerReachable, std::move(probes.reachable)),
      Family(Id::ProbeDuration, std::move(probes.duration)),
      Family(Id::ProbeFailure, std::move(probes.failure)),
      Family(Id::ProbePhaseSeconds, std::move(probes.phases)),
      Family(Id::ProbeRequests, std::move(probes.requests)),
      Family(Id::ServerHttpStatus, std::move(probes.httpStatus)),
      Family(Id::ServerHttpVersion, std::move(probes.httpVersion)),
      Family(Id::CertificateExpiry, std::move(probes.expiry)),
      Family(Id::CertificateVerified, std::move(probes.verified)),
      Family(Id::CertificateInfo, std::move(probes.info)),
  };
  // A family without samples says nothing; its HELP and TYPE lines are left out.
  std::erase_if(families, [](const MetricFamily& family) { return family.metric.empty(); });
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace nodeprobe
