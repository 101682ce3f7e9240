/*
 * Makes the TCP sockets of the tests from an IP literal and a port, either listening or only
 * bound, and opens connections to them without waiting. The constructor keeps the address it
 * bound, as rewritten by getsockname. That way ConnectWithoutWaiting aims at the real port even
 * when 0 was asked for.
 */
#include "bound_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nodeprobe {

namespace {

// The socket address of ip:port, with its length; throws for anything but
// an IPv4 or IPv6 literal.
socklen_t AddressOf(const std::string& ip, int port, sockaddr_storage& storage) {
  // Both views alias the same storage; only the one whose family gets set below is valid.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *v4;
  }
  if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof *v6;
  }
  throw std::runtime_error("not an IP address: " + ip);
}

// Any family other than AF_INET is read as IPv6, the only other one AddressOf produces.
int PortOf(const sockaddr_storage& storage) {
  return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&storage)->sin_port
                                            : reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

BoundSocket::BoundSocket(const std::string& ip, int port, std::optional<int> backlog) {
  addressLength_ = AddressOf(ip, port, address_);
  fd_ = Fd(socket(address_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  auto* address = reinterpret_cast<sockaddr*>(&address_);
  // With no backlog the socket is only bound, so it holds its port without accepting connections.
  if (bind(fd_.get(), address, addressLength_) != 0 || (backlog && listen(fd_.get(), *backlog) != 0) ||
      getsockname(fd_.get(), address, &addressLength_) != 0) {
    throw std::runtime_error("bind to " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno));
  }
  // Taken from the address getsockname wrote back, so a requested 0 becomes the kernel's choice,
  // such as 0 in and 41237 out.
  port_ = PortOf(address_);
}

Fd BoundSocket::ConnectWithoutWaiting() const {
  Fd fd(socket(address_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // The result of connect is ignored, since on a non-blocking socket it usually reports that the
  // connection is still in progress. When socket itself fails, the invalid descriptor is returned
  // for the caller to check.
  if (fd.valid()) (void)connect(fd.get(), reinterpret_cast<const sockaddr*>(&address_), addressLength_);
  return fd;
}

}  // namespace nodeprobe
