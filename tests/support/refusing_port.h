#pragma once

#include "bound_socket.h"

namespace nodeprobe {

/// A port of 127.0.0.1 on which every connection is refused, for as long as
/// the object lives: a socket is bound to it but never listens, so no other
/// program can take the port meanwhile. Throws when it cannot be made.
class RefusingPort {
 public:
  RefusingPort() : socket_("127.0.0.1", 0, std::nullopt) {}
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
};

}  // namespace nodeprobe
