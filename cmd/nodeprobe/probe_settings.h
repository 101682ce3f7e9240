#pragma once

#include "lookup_slots.h"
#include "probe_limits.h"
#include "proxy.h"
#include "trust_roots.h"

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

}  // namespace nodeprobe
