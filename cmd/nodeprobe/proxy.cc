// Placeholder; replaced by the real implementation.
#include "proxy.h"
struct ProxyRules::Impl {};
ProxyEnv ProxyEnv::FromEnvironment() { return {}; }
ProxyRules::ProxyRules(const ProxyEnv&) : impl_(std::make_shared<Impl>()) {}
ProxyChoice ProxyRules::For(std::string_view, std::string_view, std::string_view) const { return {}; }
