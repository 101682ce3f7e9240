#pragma once

#include "loopback_daemon.h"

namespace nodeprobe {

/// A real HTTP proxy (tinyproxy) on 127.0.0.1 allowing CONNECT to any port.
class Tinyproxy : public LoopbackDaemon {
 public:
  Tinyproxy();
};

}  // namespace nodeprobe
