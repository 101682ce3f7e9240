#pragma once

#include "bound_socket.h"

namespace nodeprobe {

/// A TCP listener on 127.0.0.1 that never accepts: connections complete in
/// the kernel and what clients send is never answered (no TLS handshake, no
/// CONNECT answer, no response headers). Throws when it cannot be made.
class SilentListener {
 public:
  SilentListener() : socket_("127.0.0.1", 0, 16) {}
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
};

}  // namespace nodeprobe
