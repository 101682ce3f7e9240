#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>

namespace nodeprobe {

/// The address 127.0.0.1:port.
sockaddr_in LoopbackAddress(int port);

/// A socket listening on an ephemeral port of 127.0.0.1 with the given
/// backlog; its port goes to `port`. Throws when it cannot be made.
int ListenOnLoopback(int backlog, int& port);

/// A port of 127.0.0.1 on which every connection is refused, for as long as
/// the object lives: a socket is bound to it but never listens, so no other
/// program can take the port meanwhile. Throws when it cannot be made.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// A TCP port of 127.0.0.1 that was free a moment ago, for programs that must
/// be told their port. Another program may take it before they do: see
/// LoopbackDaemon, which checks and tries again, and RefusingPort.
int PickFreePort();

/// Whether the process pid holds a socket listening on 127.0.0.1:port (or on
/// every IPv4 address at that port).
bool ListensOn(pid_t pid, int port);

/// Waits (bounded) until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace nodeprobe
