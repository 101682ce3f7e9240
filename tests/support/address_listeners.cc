/*
 * Builds the two kinds of loopback listener used in tests. DeadAddress fills its own accept queue
 * so that new connection attempts hang. LiveAddress answers each request with an empty 204 reply
 * from an AcceptLoop thread. Both go through Listen, which turns an IP literal and a port into a
 * listening socket and reports the port the kernel picked when 0 was asked for.
 */
#include "address_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace nodeprobe {

namespace {

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Tries IPv4 first, then IPv6; anything else, such as a host name, throws.
Endpoint EndpointOf(const std::string& ip, int port) {
  Endpoint e;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&e.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&e.storage);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    e.length = sizeof *v4;
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    e.length = sizeof *v6;
  } else {
    throw std::runtime_error("not an IP address: " + ip);
  }
  return e;
}

// A listening socket on ip:port; port 0 is replaced by the one given.
int Listen(const std::string& ip, int& port, int backlog) {
  Endpoint e = EndpointOf(ip, port);
  int fd = socket(e.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  // getsockname reads back the bound address so that a requested port of 0 can be replaced by the
  // one the kernel chose.
  if (bind(fd, reinterpret_cast<sockaddr*>(&e.storage), e.length) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&e.storage), &e.length) != 0) {
    // errno is copied before close, which may overwrite it.
    const std::string why = std::strerror(errno);
    close(fd);
    throw std::runtime_error("listen on " + ip + ":" + std::to_string(port) + ": " + why);
  }
  // Converted from network byte order. Any family other than AF_INET is read as IPv6, which is the
  // only other one EndpointOf produces.
  port = ntohs(e.storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&e.storage)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&e.storage)->sin6_port);
  return fd;
}

void AnswerOnce(int connection) {
  // The head is read only to drain the request and is not checked. A peer that sends nothing gets
  // the reply after the ten-second read wait.
  ReadRequestHead(connection);
  static const char kReply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  (void)!send(connection, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
  close(connection);
}

}  // namespace

DeadAddress::DeadAddress(const std::string& ip, int port) : port_(port) {
  fd_ = Listen(ip, port_, 0);
  // With a backlog of 0 the kernel queues one connection; a few more attempts
  // make sure the queue is full, after which SYNs are dropped unanswered.
  const Endpoint e = EndpointOf(ip, port_);
  for (int i = 0; i < 3; ++i) {
    int fd = socket(e.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&e.storage), e.length);
    fillers_.push_back(fd);
  }
  // The filler connects are non-blocking, so this pause gives their handshakes time to reach the
  // queue before the constructor returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

DeadAddress::~DeadAddress() {
  // The fillers are closed before the listener they were filling.
  for (int fd : fillers_) close(fd);
  close(fd_);
}

LiveAddress::LiveAddress(const std::string& ip, int port) : port_(port) {
  // A backlog of 16 lets several connections wait while the single loop thread answers them one at
  // a time.
  fd_ = Fd(Listen(ip, port_, 16));
  // Start fails only when its stop pipe cannot be made, hence the message.
  if (!loop_.Start(fd_.get(), AnswerOnce)) throw std::runtime_error("pipe");
}

}  // namespace nodeprobe
