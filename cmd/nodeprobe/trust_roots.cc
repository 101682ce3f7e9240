// Placeholder; replaced by the real implementation.
#include "trust_roots.h"
TrustSources TrustSources::FromEnvironment() { return {}; }
TrustRoots::TrustRoots(TrustSources s) : sources_(std::move(s)) {}
TrustRoots::~TrustRoots() = default;
X509_STORE* TrustRoots::Store() { return nullptr; }
