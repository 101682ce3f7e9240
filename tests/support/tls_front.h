#pragma once

#include <string>

#include "loopback_daemon.h"

namespace nodeprobe {

/// A TLS front (socat) on 127.0.0.1 that passes the decrypted stream to
/// 127.0.0.1:targetPort: with a proxy behind it, an https proxy.
class TlsFront : public LoopbackDaemon {
 public:
  TlsFront(const std::string& cert, const std::string& key, int targetPort);
};

}  // namespace nodeprobe
