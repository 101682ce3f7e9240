#pragma once

#include <string>
#include <string_view>

namespace nodeprobe {

/// The server of a probe address as a metric label: scheme, host and port as
/// written ("https://ci.example.net:8443"), never a user, a password, a path
/// or a query. kUnparsableServer when the probe refuses the address before
/// sending anything (it cannot be parsed, has no http or https scheme or no
/// host), so that an alert never names an empty server.
std::string ServerLabel(std::string_view checkUrl);

inline constexpr char kUnparsableServer[] = "unparsable";

}  // namespace nodeprobe
