#include "server_label.h"

#include "probe/address.h"

namespace nodeprobe {

std::string ServerLabel(std::string_view checkUrl) {
  Result<HttpAddress> parsed = ParseHttpAddress(checkUrl);
  if (!parsed.ok()) return kUnparsableServer;
  return parsed->scheme + "://" + parsed->hostPort;
}

}  // namespace nodeprobe
