#pragma once

// The words that the reports of a run are written in and read back by: the
// JSON report's schema version, and for each set of values that a report
// names by a word (a unit's status and state, a step, a probe's phases and
// why it failed) the enumeration, one table of its words, the word of a
// value and the value of a word. nodeprobe-metrics writes its metrics and
// its JSON report with them and check_nodeprobe reads the report with them,
// so that the writer and the reader cannot drift apart. It needs nothing
// but the standard library (and enum_table.h), and no source file: the
// plugin links none of the probe.
//
// Each table has one row for each value, in the enumeration's order (checked
// at compile time), which is the order in which a report lists the values;
// a value added to an enumeration without its row does not compile.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "common/enum_table.h"

namespace nodeprobe {

/// The version of the JSON report's shape (packaging/report.schema.json);
/// a reader refuses any other.
inline constexpr int kReportSchemaVersion = 1;

/// A value and its word.
template <typename Enum>
struct Word {
  Enum value;
  std::string_view word;
};

/// The word of value in a table whose rows are in the enumeration's order.
template <typename Row, std::size_t N, typename Enum>
constexpr std::string_view WordIn(const Row (&table)[N], Enum value) {
  return table[static_cast<std::size_t>(value)].word;
}

/// The value whose word is word in table; nothing for a word it lacks.
template <typename Row, std::size_t N>
constexpr auto ValueIn(const Row (&table)[N], std::string_view word) -> std::optional<decltype(table[0].value)> {
  for (const Row& row : table) {
    if (row.word == word) return row.value;
  }
  return std::nullopt;
}

/// What `systemctl status` decided for a listed entry (the JSON report's
/// status).
enum class UnitStatus {
  Running,     // the query succeeded and its output holds "active (running)"
  NotRunning,  // the query failed
  Unknown,     // it succeeded without that phrase: nothing is reported
};

inline constexpr Word<UnitStatus> kUnitStatusWords[] = {
    {UnitStatus::Running, "running"},
    {UnitStatus::NotRunning, "not-running"},
    {UnitStatus::Unknown, "unknown"},
};
static_assert(RowsInOrder(kUnitStatusWords, &Word<UnitStatus>::value, UnitStatus::Unknown));
inline constexpr std::size_t kUnitStatusCount = std::size(kUnitStatusWords);

constexpr std::string_view WordOf(UnitStatus status) { return WordIn(kUnitStatusWords, status); }
constexpr std::optional<UnitStatus> ParseUnitStatus(std::string_view word) { return ValueIn(kUnitStatusWords, word); }

/// The state systemd reports for a listed entry (`systemctl show`): the
/// metrics' state label and the JSON report's state, one series each.
enum class RunnerUnitState {
  Running,
  Exited,
  Activating,
  Deactivating,
  Reloading,
  Inactive,
  Failed,
  Masked,
  NotFound,
};

/// In the order in which the series and the plugin's performance data list
/// the states.
inline constexpr Word<RunnerUnitState> kRunnerUnitStateWords[] = {
    {RunnerUnitState::Running, "running"},       {RunnerUnitState::Exited, "exited"},
    {RunnerUnitState::Activating, "activating"}, {RunnerUnitState::Deactivating, "deactivating"},
    {RunnerUnitState::Reloading, "reloading"},   {RunnerUnitState::Inactive, "inactive"},
    {RunnerUnitState::Failed, "failed"},         {RunnerUnitState::Masked, "masked"},
    {RunnerUnitState::NotFound, "not-found"},
};
static_assert(RowsInOrder(kRunnerUnitStateWords, &Word<RunnerUnitState>::value, RunnerUnitState::NotFound));
inline constexpr std::size_t kRunnerUnitStateCount = std::size(kRunnerUnitStateWords);

constexpr std::string_view WordOf(RunnerUnitState state) { return WordIn(kRunnerUnitStateWords, state); }
constexpr std::optional<RunnerUnitState> ParseRunnerUnitState(std::string_view word) {
  return ValueIn(kRunnerUnitStateWords, word);
}

/// The steps of the host checks before the walk over the listed entries,
/// each with its own outcome: the key of its object in the JSON report.
enum class HostStep {
  Disk,     // the disk report (df)
  Listing,  // listing the unit directory and keeping the runner names (ls, grep)
};

inline constexpr Word<HostStep> kHostStepWords[] = {
    {HostStep::Disk, "disk"},
    {HostStep::Listing, "listing"},
};
static_assert(RowsInOrder(kHostStepWords, &Word<HostStep>::value, HostStep::Listing));
inline constexpr std::size_t kHostStepCount = std::size(kHostStepWords);

constexpr std::string_view WordOf(HostStep step) { return WordIn(kHostStepWords, step); }
constexpr std::optional<HostStep> ParseHostStep(std::string_view word) { return ValueIn(kHostStepWords, word); }

/// Where the time of a probe went (the metrics' phase label, the keys of
/// the JSON report's phase_seconds).
enum class ProbePhase {
  Resolve,  // name look-ups, the proxy's own name included
  Connect,  // TCP connections and the SOCKS exchange
  Tls,      // every TLS handshake, with an https proxy and with the server
  Proxy,    // a CONNECT request and its answer
  Request,  // from the request sent to the end of its answer's head
};

inline constexpr Word<ProbePhase> kProbePhaseWords[] = {
    {ProbePhase::Resolve, "resolve"}, {ProbePhase::Connect, "connect"}, {ProbePhase::Tls, "tls"},
    {ProbePhase::Proxy, "proxy"},     {ProbePhase::Request, "request"},
};
static_assert(RowsInOrder(kProbePhaseWords, &Word<ProbePhase>::value, ProbePhase::Request));
inline constexpr std::size_t kProbePhaseCount = std::size(kProbePhaseWords);

constexpr std::string_view WordOf(ProbePhase phase) { return WordIn(kProbePhaseWords, phase); }
constexpr std::optional<ProbePhase> ParseProbePhase(std::string_view word) { return ValueIn(kProbePhaseWords, word); }

/// Why a probe failed, in the few classes an operator tells apart first (the
/// metrics' reason label, the JSON report's reason).
enum class ProbeFailure {
  None,       // a final response arrived
  Address,    // the address (or a redirect's Location) cannot be used
  Resolve,    // the server's or the proxy's name did not resolve
  Connect,    // no TCP connection (refused, unreachable, reset while connecting)
  Tls,        // TLS handshake or certificate verification failed
  Proxy,      // the proxy refused or broke the tunnel (CONNECT not answered 200, ...)
  Timeout,    // a phase ran out of time
  Protocol,   // the server's answer was not HTTP, or the connection ended without one
  Redirects,  // the redirect limit was reached
};

inline constexpr Word<ProbeFailure> kProbeFailureWords[] = {
    {ProbeFailure::None, "none"},       {ProbeFailure::Address, "address"},   {ProbeFailure::Resolve, "resolve"},
    {ProbeFailure::Connect, "connect"}, {ProbeFailure::Tls, "tls"},           {ProbeFailure::Proxy, "proxy"},
    {ProbeFailure::Timeout, "timeout"}, {ProbeFailure::Protocol, "protocol"}, {ProbeFailure::Redirects, "redirects"},
};
static_assert(RowsInOrder(kProbeFailureWords, &Word<ProbeFailure>::value, ProbeFailure::Redirects));
inline constexpr std::size_t kProbeFailureCount = std::size(kProbeFailureWords);

constexpr std::string_view WordOf(ProbeFailure failure) { return WordIn(kProbeFailureWords, failure); }
constexpr std::optional<ProbeFailure> ParseProbeFailure(std::string_view word) {
  return ValueIn(kProbeFailureWords, word);
}

/// Which failure within its class: the error that ended the probe (for a
/// certificate, the first that verification reported). Each class has its
/// own Other, for a failure of that class that no finer detail names.
enum class FailureDetail {
  None,  // the probe succeeded
  Unparsable,
  BadEscape,
  Scheme,
  AddressOther,
  NoSuchName,
  NoAddress,
  ResolveOther,
  Refused,
  Unreachable,
  Reset,
  ConnectOther,
  CertificateExpired,
  CertificateNotYetValid,
  UnknownIssuer,
  SelfSigned,
  NameMismatch,
  Handshake,
  TlsOther,
  ProxyAuth,
  ProxyStatus,
  Socks,
  Method,
  ProxyOther,
  ResolveTime,  // timeout: the phase whose limit ran out
  ConnectTime,
  TlsTime,
  ProxyTime,
  HeadersTime,
  TimeoutOther,
  Malformed,
  Http2,
  ProtocolOther,
  TooMany,
  RedirectsOther,
};

/// A detail, the class it belongs to, and its word within that class (the
/// metrics' detail label, the JSON report's detail): a detail belongs to
/// exactly one class, so the place that sees a failure names its detail and
/// nothing else, and a word names a detail only together with its class.
struct DetailWord {
  ProbeFailure failure;
  FailureDetail value;
  std::string_view word;
};

inline constexpr DetailWord kFailureDetailWords[] = {
    {ProbeFailure::None, FailureDetail::None, "none"},
    {ProbeFailure::Address, FailureDetail::Unparsable, "unparsable"},
    {ProbeFailure::Address, FailureDetail::BadEscape, "bad-escape"},
    {ProbeFailure::Address, FailureDetail::Scheme, "scheme"},
    {ProbeFailure::Address, FailureDetail::AddressOther, "other"},
    {ProbeFailure::Resolve, FailureDetail::NoSuchName, "no-such-name"},
    {ProbeFailure::Resolve, FailureDetail::NoAddress, "no-address"},
    {ProbeFailure::Resolve, FailureDetail::ResolveOther, "other"},
    {ProbeFailure::Connect, FailureDetail::Refused, "refused"},
    {ProbeFailure::Connect, FailureDetail::Unreachable, "unreachable"},
    {ProbeFailure::Connect, FailureDetail::Reset, "reset"},
    {ProbeFailure::Connect, FailureDetail::ConnectOther, "other"},
    {ProbeFailure::Tls, FailureDetail::CertificateExpired, "certificate-expired"},
    {ProbeFailure::Tls, FailureDetail::CertificateNotYetValid, "certificate-not-yet-valid"},
    {ProbeFailure::Tls, FailureDetail::UnknownIssuer, "unknown-issuer"},
    {ProbeFailure::Tls, FailureDetail::SelfSigned, "self-signed"},
    {ProbeFailure::Tls, FailureDetail::NameMismatch, "name-mismatch"},
    {ProbeFailure::Tls, FailureDetail::Handshake, "handshake"},
    {ProbeFailure::Tls, FailureDetail::TlsOther, "other"},
    {ProbeFailure::Proxy, FailureDetail::ProxyAuth, "proxy-auth"},
    {ProbeFailure::Proxy, FailureDetail::ProxyStatus, "proxy-status"},
    {ProbeFailure::Proxy, FailureDetail::Socks, "socks"},
    {ProbeFailure::Proxy, FailureDetail::Method, "method"},
    {ProbeFailure::Proxy, FailureDetail::ProxyOther, "other"},
    {ProbeFailure::Timeout, FailureDetail::ResolveTime, "resolve"},
    {ProbeFailure::Timeout, FailureDetail::ConnectTime, "connect"},
    {ProbeFailure::Timeout, FailureDetail::TlsTime, "tls"},
    {ProbeFailure::Timeout, FailureDetail::ProxyTime, "proxy"},
    {ProbeFailure::Timeout, FailureDetail::HeadersTime, "headers"},
    {ProbeFailure::Timeout, FailureDetail::TimeoutOther, "other"},
    {ProbeFailure::Protocol, FailureDetail::Malformed, "malformed"},
    {ProbeFailure::Protocol, FailureDetail::Http2, "http2"},
    {ProbeFailure::Protocol, FailureDetail::ProtocolOther, "other"},
    {ProbeFailure::Redirects, FailureDetail::TooMany, "too-many"},
    {ProbeFailure::Redirects, FailureDetail::RedirectsOther, "other"},
};
static_assert(RowsInOrder(kFailureDetailWords, &DetailWord::value, FailureDetail::RedirectsOther));
inline constexpr std::size_t kFailureDetailCount = std::size(kFailureDetailWords);

/// The word of detail within its class ("refused", "other").
constexpr std::string_view WordOf(FailureDetail detail) { return WordIn(kFailureDetailWords, detail); }

/// The class detail belongs to (None for None).
constexpr ProbeFailure FailureOf(FailureDetail detail) {
  return kFailureDetailWords[static_cast<std::size_t>(detail)].failure;
}

/// The detail of class failure whose word is word; nothing for a word that
/// names no detail of that class.
constexpr std::optional<FailureDetail> ParseFailureDetail(ProbeFailure failure, std::string_view word) {
  for (const DetailWord& row : kFailureDetailWords) {
    if (row.failure == failure && row.word == word) return row.value;
  }
  return std::nullopt;
}

}  // namespace nodeprobe
