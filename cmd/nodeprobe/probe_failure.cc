#include "probe_failure.h"

namespace nodeprobe {

namespace {

constexpr FailureName kNames[] = {
    {ProbeFailure::None, "none"},       {ProbeFailure::Address, "address"},   {ProbeFailure::Resolve, "resolve"},
    {ProbeFailure::Connect, "connect"}, {ProbeFailure::Tls, "tls"},           {ProbeFailure::Proxy, "proxy"},
    {ProbeFailure::Timeout, "timeout"}, {ProbeFailure::Protocol, "protocol"}, {ProbeFailure::Redirects, "redirects"},
};

}  // namespace

std::span<const FailureName> FailureNames() { return kNames; }

std::string_view FailureLabel(ProbeFailure failure) {
  for (const FailureName& name : kNames) {
    if (name.failure == failure) return name.label;
  }
  return "protocol";
}

}  // namespace nodeprobe
