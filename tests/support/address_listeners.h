#pragma once

#include <string>
#include <vector>

#include "accept_loop.h"
#include "fd.h"

namespace nodeprobe {

/// Listeners on a chosen loopback address (in 127.0.0.0/8, or ::1) and port,
/// for a name that resolves to several addresses sharing one port.

/// A listener on ip:port (0: a free port) whose accept queue is full: connection attempts get
/// no answer to their SYN, so they never complete. Throws when it cannot be made.
class DeadAddress {
 public:
  DeadAddress(const std::string& ip, int port);
  ~DeadAddress();
  DeadAddress(const DeadAddress&) = delete;
  DeadAddress& operator=(const DeadAddress&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

/// A listener on ip:port (0: a free port) that answers every request head
/// with "HTTP/1.1 204 No Content" and closes, from a thread of its own.
/// Throws when it cannot be made.
class LiveAddress {
 public:
  explicit LiveAddress(const std::string& ip, int port = 0);
  int port() const { return port_; }

 private:
  int port_ = 0;
  Fd fd_;
  AcceptLoop loop_;  // last: stops before the socket it serves is closed
};

}  // namespace nodeprobe
