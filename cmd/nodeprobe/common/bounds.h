#pragma once

// Every bound of nodeprobe and nodeprobe-metrics, each written once: the
// outside commands', the probe's, how many probes run at once, the files and
// the signal tables; the values that main hands down (CommandLimits,
// ProbeLimits, RunLimits); and the worst case of a run worked out from them,
// which the services' start time-outs and the manuals quote.

#include <chrono>
#include <cstddef>

namespace nodeprobe {

// Outside commands.

/// From a command's start to its exit and the end of both outputs; when it
/// passes, the child and its process group are killed.
inline constexpr std::chrono::milliseconds kCommandTimeLimit{120000};

/// Bytes kept of each captured output; a child that writes more is killed.
inline constexpr std::size_t kCommandOutputBytes = std::size_t{64} << 20;

// The probe.

/// Requests in one chain: the first and the redirects it follows.
inline constexpr int kMaxRequests = 10;

/// The longest text kept of a certificate's subject, issuer or serial number.
inline constexpr std::size_t kMaxCertificateText = 256;

/// Resolving the name (of the server, or of the proxy) and opening the TCP
/// connection, together, shared among the addresses the name resolves to.
inline constexpr std::chrono::milliseconds kConnectLimit{30000};
/// Each TLS handshake, with the server or with an https proxy.
inline constexpr std::chrono::milliseconds kTlsHandshakeLimit{10000};
/// A CONNECT through a proxy, until its answer.
inline constexpr std::chrono::milliseconds kProxyConnectLimit{60000};
/// From sending a request to its response headers.
inline constexpr std::chrono::milliseconds kResponseHeadersLimit{30000};
/// The least share of the connect limit one address gets.
inline constexpr std::chrono::milliseconds kAddressMinimum{2000};
/// When the other address family starts in parallel.
inline constexpr std::chrono::milliseconds kOtherFamilyDelay{300};
/// How long libcurl's own connect limit stands behind ours (which decide)
/// beyond the longest a request can take before it is sent.
inline constexpr std::chrono::milliseconds kLibraryConnectMargin{5000};

/// How much of a failed command's standard error the JSON report carries
/// in its step's error.
inline constexpr std::size_t kMaxStepStdErr = 1024;

/// How many probes of runners' servers nodeprobe-metrics runs at the same
/// time, so that one hanging server shared by many runners costs one probe's
/// time, not one per runner. Each costs a thread and its own connections.
/// The name look-ups in flight are bounded by the same number (a look-up
/// that outlived its probe counts until it ends), so such a run has at most
/// 1 + 2 × kMetricsProbesAtOnce threads besides the outside command's child.
inline constexpr std::size_t kMetricsProbesAtOnce = 32;

// Threads.

/// The stack of each thread the commands start themselves: the probe workers
/// of nodeprobe-metrics and the name look-ups. The C library's default is
/// 8 MiB of address space a thread. A probe (libcurl, OpenSSL's handshake and
/// verification, the resolver's look-up) ran every end-to-end test of a
/// Release build within 64 KiB; eight times that leaves room for the
/// sanitizer builds' larger frames.
inline constexpr std::size_t kThreadStackBytes = 512 * 1024;

// Files and signals.

/// The largest file read as trusted roots: no certificate store comes near
/// it, and refusing larger files bounds the time and memory that one odd file
/// in a certificate directory can cost.
inline constexpr std::size_t kMaxTrustFileBytes = std::size_t{64} << 20;

/// How many names a temporary file tries before giving up: each is one of
/// 62^6 names, so only a directory crowded on purpose takes more than one.
inline constexpr int kTempNameAttempts = 100;

/// How many children and files, each, can be registered at once for removal
/// or killing on a fatal signal.
inline constexpr std::size_t kFatalSignalSlots = 16;

/// How long the fatal-signal handler waits for a child that another thread
/// is starting to have its process group set, before it goes on without it.
inline constexpr std::chrono::milliseconds kStartingChildWait{1000};

// The values handed down.

/// Bounds on one run of an outside program, so that no child can stop the
/// check or exhaust its memory.
struct CommandLimits {
  std::chrono::milliseconds time = kCommandTimeLimit;
  std::size_t outputBytes = kCommandOutputBytes;
};

/// Time limits of one probe; each phase has its own.
struct ProbeLimits {
  std::chrono::milliseconds connect = kConnectLimit;
  std::chrono::milliseconds tlsHandshake = kTlsHandshakeLimit;
  std::chrono::milliseconds proxyConnect = kProxyConnectLimit;
  std::chrono::milliseconds responseHeaders = kResponseHeadersLimit;
  std::chrono::milliseconds addressMinimum = kAddressMinimum;
  std::chrono::milliseconds otherFamily = kOtherFamilyDelay;
};

/// Every bound of one check run, handed down as a value from main: to each
/// outside command, to each probe of a runner's server, and to each thread
/// the run starts (probe workers, name look-ups).
struct RunLimits {
  CommandLimits command;
  ProbeLimits probe;
  std::size_t threadStack = kThreadStackBytes;
};

/// The limits the binary runs with: the standard ones (RunLimits{}) in the
/// shipped commands, which link standard_limits.cc; a test build links a
/// definition of its own instead. Chosen when the binary is linked, never
/// changed while it runs.
RunLimits BinaryLimits();

// The worst case, worked out from the limits.

/// The outside commands of a run as the check sequence runs them: once, for
/// each runner unit, and for each running runner with a configuration file.
/// A command added to the sequence is counted here.
inline constexpr int kCommandsOnce = 3;  // df, ls, grep
// nodeprobe-metrics adds one systemctl show for every listed runner unit.
inline constexpr int kMetricsCommandsOnce = kCommandsOnce + 1;
inline constexpr int kCommandsPerUnit = 1;  // systemctl status
// nodeprobe-metrics: systemctl status, and its own systemctl show when the
// one for all failed.
inline constexpr int kMetricsCommandsPerUnit = 2;
inline constexpr int kCommandsPerRunning = 2;  // cat and grep of the runner's configuration

/// The host that the services' start time-outs are made for.
inline constexpr int kWorstCaseRunners = 8;

/// The longest one request can take before it is sent: connecting, a TLS
/// handshake with an https proxy, its CONNECT answer and the handshake with
/// the server.
constexpr std::chrono::milliseconds RequestSentWorstCase(const ProbeLimits& p) {
  return p.connect + p.tlsHandshake + p.proxyConnect + p.tlsHandshake;
}

/// The longest one request can take: sent, and its response headers awaited.
constexpr std::chrono::milliseconds RequestWorstCase(const ProbeLimits& p) {
  return RequestSentWorstCase(p) + p.responseHeaders;
}

/// The longest one probe can take, every request of its chain used.
constexpr std::chrono::milliseconds ProbeWorstCase(const ProbeLimits& p) { return kMaxRequests * RequestWorstCase(p); }

/// The worst case of one run, in the parts the services and manuals quote.
struct RunWorstCase {
  std::chrono::milliseconds once{};        // the commands run once
  std::chrono::milliseconds perUnit{};     // for each runner unit
  std::chrono::milliseconds perRunning{};  // for each running runner with a configuration file
  std::chrono::milliseconds perGroup{};    // for each started group of probes run beside the commands, if any

  /// A host with runners running runners.
  constexpr std::chrono::milliseconds For(int runners) const {
    const int groups = (runners + static_cast<int>(kMetricsProbesAtOnce) - 1) / static_cast<int>(kMetricsProbesAtOnce);
    return once + runners * (perUnit + perRunning) + groups * perGroup;
  }
};

/// nodeprobe: every command and probe one after another.
constexpr RunWorstCase CheckWorstCase(const RunLimits& l) {
  return {kCommandsOnce * l.command.time,
          kCommandsPerUnit * l.command.time,
          kCommandsPerRunning * l.command.time + ProbeWorstCase(l.probe),
          {}};
}

/// nodeprobe-metrics: the commands one after another, the probes beside them,
/// kMetricsProbesAtOnce at once, so that the run ends at most one probe's
/// time after the commands for each started group.
constexpr RunWorstCase MetricsWorstCase(const RunLimits& l) {
  return {kMetricsCommandsOnce * l.command.time, kMetricsCommandsPerUnit * l.command.time,
          kCommandsPerRunning * l.command.time, ProbeWorstCase(l.probe)};
}

/// A service's start time-out for a run of at most run: whole minutes, rounded up.
constexpr std::chrono::minutes StartTimeout(std::chrono::milliseconds run) {
  return std::chrono::ceil<std::chrono::minutes>(run);
}

/// What systemd waits after stopping a service before it sends SIGKILL
/// (DefaultTimeoutStopSec=; the units set no TimeoutStopSec=).
inline constexpr std::chrono::seconds kSystemdStopTimeout{90};

/// How old a temporary file of nodeprobe-metrics' file writing must be before
/// a later run removes it as the leftover of a killed run: the service's start
/// time-out (made for the worst case of a run) plus the time systemd gives a
/// stopped service before SIGKILL, rounded up to whole minutes. The temporary
/// file is made only at the end of a run, so no run of the service still
/// going has one this old.
inline constexpr std::chrono::seconds kLeftoverFileAge = std::chrono::ceil<std::chrono::minutes>(
    StartTimeout(MetricsWorstCase(RunLimits{}).For(kWorstCaseRunners)) + kSystemdStopTimeout);

}  // namespace nodeprobe
