#pragma once

#include <sys/types.h>

#include <chrono>

namespace nodeprobe {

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
