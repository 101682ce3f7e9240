#pragma once

#include <string>

#include "common/bounds.h"
#include "probe/lookup_slots.h"
#include "probe/probe_result.h"
#include "probe/proxy.h"
#include "probe/trust_roots.h"

namespace nodeprobe {

/// What a probe works with. The pointers are borrowed and must outlive the
/// call. A null `proxies` means every request goes direct, whatever the
/// environment says; a null `roots` means there is no trusted root, so every
/// https request fails its verification; a null `lookups` means the name
/// look-ups of this probe are not bounded by those of others.
struct ProbeSettings {
  const ProxyRules* proxies = nullptr;
  TrustRoots* roots = nullptr;
  ProbeLimits limits;
  const LookupSlots* lookups = nullptr;
};

/// Sends one GET of checkUrl, following redirects, and succeeds as soon as the
/// headers of the final response have arrived, whatever its status. The body
/// is never read. Running out of memory (in libcurl or the name look-up) is
/// this process's failure, not the server's: it throws std::bad_alloc.
ProbeResult Probe(const std::string& checkUrl, const ProbeSettings& settings);

/// The settings the command uses: proxies and trusted roots from the
/// environment, read once per process, and the standard limits (a caller
/// with limits of its own puts them into a copy).
const ProbeSettings& ProcessProbeSettings();

/// Makes everything ready that probes of this process share, before probes
/// run in several threads at once: libcurl's global state, the proxy
/// settings and the trusted roots' owner. Afterwards the proxy settings are
/// only read, and the roots are read once, by the first verification that
/// needs them, with their lazy decoding locked; so probes may run at the
/// same time.
void PrepareProcessProbing();

}  // namespace nodeprobe
