#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

#include "common/fd.h"

namespace nodeprobe {

/// A TCP socket bound to ip:port (ip in 127.0.0.0/8 or ::1; port 0: a free
/// one, then port() tells which), listening with the given backlog, or only
/// bound when there is none. Every listener of the tests is one of these.
/// Throws when it cannot be made.
class BoundSocket {
 public:
  BoundSocket(const std::string& ip, int port, std::optional<int> backlog);
  int fd() const { return fd_.get(); }
  int port() const { return port_; }
  /// Starts a connection to the socket without waiting for it; the caller
  /// owns the returned descriptor.
  Fd ConnectWithoutWaiting() const;

 private:
  sockaddr_storage address_{};
  socklen_t addressLength_ = 0;
  Fd fd_;
  int port_ = 0;
};

}  // namespace nodeprobe
