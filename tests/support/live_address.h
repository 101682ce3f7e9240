#pragma once

#include <string>

#include "accept_loop.h"
#include "bound_socket.h"

namespace nodeprobe {

/// A listener on ip:port (in 127.0.0.0/8, or ::1; 0: a free port) that
/// answers every request head with "HTTP/1.1 204 No Content" and closes, from
/// a thread of its own: with DeadAddress, the addresses of a name that
/// resolves to several sharing one port. Throws when it cannot be made.
class LiveAddress {
 public:
  explicit LiveAddress(const std::string& ip, int port = 0);
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
  AcceptLoop loop_;  // last: stops before the socket it serves is closed
};

}  // namespace nodeprobe
