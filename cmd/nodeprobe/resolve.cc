#include "resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace nodeprobe {

namespace {

// What the resolver thread and the waiting caller share; whichever of them
// is last frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int code = 0;
  std::vector<SocketAddress> addresses;
};

void RunLookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = list; code == 0 && a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  if (list != nullptr) freeaddrinfo(list);
  std::lock_guard<std::mutex> lock(lookup->mutex);
  lookup->code = code;
  lookup->addresses = std::move(addresses);
  lookup->finished = true;
  lookup->done.notify_all();
}

FailureDetail DetailOf(int lookupCode) {
  switch (lookupCode) {
    case EAI_NONAME:
      return FailureDetail::NoSuchName;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return FailureDetail::NoAddress;
    default:
      return FailureDetail::ResolveOther;
  }
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  unsigned char raw[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), raw) == 1 || inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

std::string SocketAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = family() == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
  if (inet_ntop(family(), raw, text, sizeof text) == nullptr) return "?";
  return text;
}

Result<std::vector<SocketAddress>, ProbeError> ResolveHost(const std::string& host, const std::string& port,
                                                           std::chrono::steady_clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread(RunLookup, lookup, host, port).detach();
  } catch (const std::system_error& e) {
    return ProbeError::Of(FailureDetail::ResolveOther, std::string("cannot start the resolver: ") + e.what());
  }
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    return ProbeError::Of(FailureDetail::ResolveTime, "no answer for \"" + host + "\" in time");
  }
  if (lookup->code != 0) {
    return ProbeError::Of(DetailOf(lookup->code), "cannot resolve \"" + host + "\": " + gai_strerror(lookup->code));
  }
  if (lookup->addresses.empty()) {
    return ProbeError::Of(FailureDetail::NoAddress, "no address for \"" + host + "\"");
  }
  return std::move(lookup->addresses);
}

}  // namespace nodeprobe
