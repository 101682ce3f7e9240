#pragma once

#include <string>

#include "loopback_daemon.h"

namespace nodeprobe {

/// A real SOCKS5 proxy (microsocks) on 127.0.0.1, with credentials if given.
class Microsocks : public LoopbackDaemon {
 public:
  explicit Microsocks(const std::string& user = "", const std::string& password = "");
};

}  // namespace nodeprobe
