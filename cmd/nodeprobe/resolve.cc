/*
 * Resolves a host and port to TCP addresses within a deadline, on a thread of its own for each
 * look-up, started only once one of a bounded number of slots is free. The caller and the thread
 * share a Lookup through a shared_ptr, so a thread that outlives its caller's deadline still
 * writes into live memory. If the thread cannot start, the caller resolves inline and checks the
 * deadline afterwards. Resolver codes become a NetworkCause, and a resolver memory failure is
 * rethrown as std::bad_alloc.
 */
#include "resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "small_thread.h"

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

void LookUp(Lookup& lookup, const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  std::vector<SocketAddress> addresses;
  for (const addrinfo* a = list; code == 0 && a != nullptr; a = a->ai_next) {
    // Only IPv4 and IPv6 entries that fit sockaddr_storage are kept, so the memcpy below cannot
    // overrun.
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  if (list != nullptr) freeaddrinfo(list);
  // The results and finished are published under the mutex, so the waiter sees them together.
  std::lock_guard<std::mutex> lock(lookup.mutex);
  lookup.code = code;
  lookup.addresses = std::move(addresses);
  lookup.finished = true;
  lookup.done.notify_all();
}

// The body of a look-up's own thread: running out of memory there is told
// to the waiting caller as the resolver's own memory failure.
void RunLookup(Lookup& lookup, const std::string& host, const std::string& port) {
  try {
    LookUp(lookup, host, port);
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(lookup.mutex);
    lookup.code = EAI_MEMORY;
    lookup.finished = true;
    lookup.done.notify_all();
  }
}

NetworkError TimedOut(const std::string& host) {
  return NetworkError{Error::Of("no answer for \"" + host + "\" in time"), true};
}

// A name that exists but has no usable address is told apart from a name that does not exist.
NetworkCause CauseOf(int lookupCode) {
  switch (lookupCode) {
    case EAI_NONAME:
      return NetworkCause::NoSuchName;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return NetworkCause::NoAddress;
    default:
      return NetworkCause::Other;
  }
}

}  // namespace

bool IsIpLiteral(const std::string& host) {
  // A buffer sized for IPv6 holds an IPv4 address as well.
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

Result<std::vector<SocketAddress>, NetworkError> ResolveHost(const std::string& host, const std::string& port,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             const LookupSlots& slots) {
  LookupSlots::Slot slot = slots.Take(deadline);
  // No free slot before the deadline is reported like a resolver that did not answer.
  if (!slot) return TimedOut(host);
  auto lookup = std::make_shared<Lookup>();
  Result<SmallThread> thread =
      SmallThread::Start(slots.stackBytes(), [lookup, host, port, slot] { RunLookup(*lookup, host, port); });
  if (thread.ok()) {
    thread->Detach();
  } else {
    // The inline look-up sets finished before returning, so the wait below does not block.
    LookUp(*lookup, host, port);
  }
  slot.reset();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  // The predicate covers spurious wake-ups; false means the deadline passed with the look-up still
  // running.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) return TimedOut(host);
  // An inline look-up cannot be cut short, so its lateness is checked here.
  if (!thread.ok() && std::chrono::steady_clock::now() > deadline) return TimedOut(host);
  // The resolver could not allocate what it needed: a failure of this
  // process, which must not be reported as the name's.
  if (lookup->code == EAI_MEMORY) throw std::bad_alloc();
  if (lookup->code != 0) {
    return NetworkError{Error::Of("cannot resolve \"" + host + "\": " + gai_strerror(lookup->code)), false,
                        CauseOf(lookup->code)};
  }
  // Code 0 with every entry filtered out still leaves no address.
  if (lookup->addresses.empty()) {
    return NetworkError{Error::Of("no address for \"" + host + "\""), false, NetworkCause::NoAddress};
  }
  return std::move(lookup->addresses);
}

}  // namespace nodeprobe
