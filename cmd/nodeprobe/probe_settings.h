#pragma once

#include "bounds.h"
#include "proxy.h"
#include "trust_roots.h"

namespace nodeprobe {

/// What a probe works with. Both pointers are borrowed and must outlive the
/// call. A null `proxies` means every request goes direct, whatever the
/// environment says; a null `roots` means there is no trusted root, so every
/// https request fails its verification.
struct ProbeSettings {
  const ProxyRules* proxies = nullptr;
  TrustRoots* roots = nullptr;
  ProbeLimits limits;
};

}  // namespace nodeprobe
