#pragma once

#include <string>
#include <string_view>

namespace nodeprobe {

/// The server of a probe address as a metric label: scheme, host and port as
/// written ("https://ci.example.net:8443"), never a user, a password, a path
/// or a query. Empty when the address cannot be parsed.
std::string ServerLabel(std::string_view checkUrl);

}  // namespace nodeprobe
