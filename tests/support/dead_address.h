#pragma once

#include <string>
#include <vector>

#include "bound_socket.h"
#include "common/fd.h"

namespace nodeprobe {

/// A listener on ip:port (0: a free port) whose accept queue is full:
/// connection attempts get no answer to their SYN, so they never complete.
/// Throws when it cannot be made.
class DeadAddress {
 public:
  explicit DeadAddress(const std::string& ip = "127.0.0.1", int port = 0);
  int port() const { return socket_.port(); }

 private:
  BoundSocket socket_;
  std::vector<Fd> fillers_;  // the connections that fill the queue
};

}  // namespace nodeprobe
