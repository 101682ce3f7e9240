#include "json_report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

#include "common/bounds.h"
#include "label_text.h"
#include "utc_time.h"

namespace nodeprobe {

namespace {

// Fields in the order the schema lists them, for a reader's eyes.
using Json = nlohmann::ordered_json;

// The step's error and the start of what its command said, valid UTF-8.
std::string StepError(const StepOutcome& step) {
  std::string_view said(step.stdErr);
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.remove_suffix(1);
  std::string text = step.error.text();
  if (!said.empty()) text += ": " + ValidUtf8Prefix(said, kMaxStepStdErr);
  return ValidUtf8(text);
}

Json Step(const std::optional<StepOutcome>& step) {
  Json out = {{"ok", step && !step->error}};
  if (step && step->error) out["error"] = StepError(*step);
  return out;
}

void PutTime(Json& out, const char* field, std::optional<std::string> when) {
  if (when) out[field] = std::move(*when);
}

// Seconds to the nanosecond, so that a reader sees 0.000303839 rather than the
// digits of its nearest double.
double Seconds(double seconds) { return std::round(seconds * 1e9) / 1e9; }

const char* StatusWord(UnitState status) {
  switch (status) {
    case UnitState::Running:
      return "running";
    case UnitState::NotRunning:
      return "not-running";
    case UnitState::Unknown:
      break;
  }
  return "unknown";
}

const char* StateWord(RunnerUnitState state) {
  for (const RunnerUnitStateName& name : kRunnerUnitStates) {
    if (name.state == state) return name.label;
  }
  return "";  // every state has its name
}

// Only the phases that took place.
Json PhaseSeconds(const PhaseTimes& t) {
  Json out = Json::object();
  for (const auto& [phase, seconds] :
       {std::pair{"resolve", t.resolve}, std::pair{"connect", t.connect}, std::pair{"tls", t.tls},
        std::pair{"proxy", t.proxy}, std::pair{"request", t.request}}) {
    if (seconds) out[phase] = Seconds(seconds->count());
  }
  return out;
}

// Text from the server's certificate: bounded, valid UTF-8.
std::string CertificateText(const std::string& text) { return ValidUtf8Prefix(text, kMaxCertificateText); }

Json Certificate(const ServerCertificate& certificate) {
  Json out = Json::object();
  if (certificate.expiry) PutTime(out, "expires_at", UtcTimestamp(*certificate.expiry));
  out["verified"] = certificate.verified;
  out["subject"] = CertificateText(certificate.subject);
  out["issuer"] = CertificateText(certificate.issuer);
  out["serial"] = CertificateText(certificate.serial);
  return out;
}

Json Probe(const RecordedProbe& probe) {
  const ProbeResult& result = probe.result;
  Json out = {{"server", ValidUtf8(probe.server)}, {"address", ValidUtf8(probe.address)}, {"reachable", !result.error}};
  if (result.error) {
    out["reason"] = std::string(FailureLabel(result.failure()));
    out["detail"] = std::string(DetailLabel(result.detail));
  }
  if (result.httpStatus != 0) out["http_status"] = result.httpStatus;
  if (result.httpVersion != 0) out["http_version"] = result.httpVersion;
  out["requests"] = result.requests;
  out["duration_seconds"] = Seconds(result.duration.count());
  out["phase_seconds"] = PhaseSeconds(result.phases);
  if (result.certificate) out["certificate"] = Certificate(*result.certificate);
  return out;
}

Json Unit(const RecordedUnit& unit) {
  Json out = {{"unit", ValidUtf8(unit.unit)}, {"status", StatusWord(unit.status)}};
  if (unit.state) out["state"] = StateWord(*unit.state);
  if (unit.restarts) out["restarts"] = *unit.restarts;
  if (unit.activeSince) PutTime(out, "active_since", UtcTimestamp(*unit.activeSince));
  if (std::optional<bool> configured = unit.Configured()) out["configured"] = *configured;
  if (unit.probe) out["probe"] = Probe(*unit.probe);
  return out;
}

}  // namespace

std::string RenderJsonReport(const RunRecord& record, const RunSummary& run) {
  Json report = {
      {"schema_version", kReportSchemaVersion}, {"version", ValidUtf8(run.version)}, {"host", ValidUtf8(run.host)}};
  PutTime(report, "started_at", UtcTimestamp(run.startedAt));
  PutTime(report, "ended_at", UtcTimestamp(run.endedAt));
  report["duration_seconds"] = Seconds(run.duration);
  report["exit_status"] = run.exitStatus;
  report["disk"] = Step(record.disk());
  if (record.listing()) {
    Json listing = Step(record.listing());
    if (record.grep() && record.grep()->error) listing["grep_error"] = StepError(*record.grep());
    if (record.grep()) listing["no_runner_units"] = record.noRunnerUnits();
    report["listing"] = std::move(listing);
  }
  Json units = Json::array();
  for (const RecordedUnit& unit : record.units()) units.push_back(Unit(unit));
  report["units"] = std::move(units);
  return report.dump(2) + "\n";
}

}  // namespace nodeprobe
