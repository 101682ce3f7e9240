#include "probe/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "common/small_thread.h"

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
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  if (list != nullptr) freeaddrinfo(list);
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

// The look-ups on threads of their own that are in flight in this process,
// by host and port, so that a probe of a name that is being looked up waits
// for that answer instead of asking again, holding no slot of its own: the
// runners of a host that share one server behind a name server that never
// answers have one look-up in flight, not one per probe. Never destroyed,
// since detached look-ups may still end while the process exits.
class InFlight {
 public:
  using Key = std::pair<std::string, std::string>;

  static InFlight& OfProcess() {
    static InFlight* const registry = new InFlight;
    return *registry;
  }

  // The look-up of key that has not ended yet, or null once fresh has been
  // entered as key's look-up in its place: in one step, so that of two
  // probes of the same name asking at the same moment one asks and the other
  // waits for its answer. A look-up that has ended answered a question asked
  // earlier, before its entry was removed, and is replaced.
  std::shared_ptr<Lookup> JoinOrEnter(const Key& key, const std::shared_ptr<Lookup>& fresh) {
    std::lock_guard lock(mutex_);
    auto [entry, entered] = byKey_.try_emplace(key, fresh);
    if (entered) return nullptr;
    if (std::shared_ptr<Lookup> held = entry->second.lock()) {
      std::lock_guard heldLock(held->mutex);
      if (!held->finished) return held;
    }
    entry->second = fresh;
    return nullptr;
  }
  void Enter(const Key& key, const std::shared_ptr<Lookup>& lookup) {
    std::lock_guard lock(mutex_);
    byKey_[key] = lookup;
  }
  // Removes the entry of key if it is still this look-up's.
  void Remove(const Key& key, const Lookup* lookup) {
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return;
    std::shared_ptr<Lookup> held = found->second.lock();
    if (held == nullptr || held.get() == lookup) byKey_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::weak_ptr<Lookup>> byKey_;
};

// Starts the look-up of key, entered in flight, on a thread of its own
// holding slot, until it ends; runs it in this thread instead when no thread
// can be started. False in that case.
bool StartLookup(const std::shared_ptr<Lookup>& lookup, const InFlight::Key& key, const LookupSlots& slots,
                 const LookupSlots::Slot& slot) {
  InFlight& inFlight = InFlight::OfProcess();
  Result<SmallThread> thread = SmallThread::Start(slots.stackBytes(), [lookup, key, slot, &inFlight] {
    RunLookup(*lookup, key.first, key.second);
    inFlight.Remove(key, lookup.get());
  });
  if (thread.ok()) {
    thread->Detach();
    return true;
  }
  inFlight.Remove(key, lookup.get());
  LookUp(*lookup, key.first, key.second);
  return false;
}

// Ends an entered look-up that was never asked (no slot came in time): it
// leaves the registry, and the probes that joined it ask for themselves.
void Abandon(const std::shared_ptr<Lookup>& lookup, const InFlight::Key& key) {
  InFlight::OfProcess().Remove(key, lookup.get());
  std::lock_guard<std::mutex> lock(lookup->mutex);
  lookup->code = EAI_AGAIN;
  lookup->finished = true;
  lookup->done.notify_all();
}

// The addresses that lookup found, once it has, within deadline; none when
// it failed or did not answer in time.
std::optional<std::vector<SocketAddress>> AddressesOnceAnswered(Lookup& lookup,
                                                                std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(lookup.mutex);
  if (!lookup.done.wait_until(lock, deadline, [&] { return lookup.finished; })) return std::nullopt;
  if (lookup.code != 0 || lookup.addresses.empty()) return std::nullopt;
  return lookup.addresses;
}

ProbeError TimedOut(const std::string& host) {
  return ProbeError::Of(FailureDetail::ResolveTime, "no answer for \"" + host + "\" in time");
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
                                                           std::chrono::steady_clock::time_point deadline,
                                                           const LookupSlots& slots) {
  const InFlight::Key key{host, port};
  auto lookup = std::make_shared<Lookup>();
  if (std::shared_ptr<Lookup> joined = InFlight::OfProcess().JoinOrEnter(key, lookup)) {
    // The same name is being looked up already: its addresses are taken, its
    // failure is not, since it was asked before this probe asked; the probe
    // then asks itself in the time it has left.
    if (std::optional<std::vector<SocketAddress>> addresses = AddressesOnceAnswered(*joined, deadline)) {
      return *std::move(addresses);
    }
    if (std::chrono::steady_clock::now() >= deadline) return TimedOut(host);
    InFlight::OfProcess().Enter(key, lookup);
  }
  LookupSlots::Slot slot = slots.Take(deadline);
  if (!slot) {
    Abandon(lookup, key);
    return TimedOut(host);
  }
  const bool onItsThread = StartLookup(lookup, key, slots, slot);
  slot.reset();
  std::unique_lock<std::mutex> lock(lookup->mutex);
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) return TimedOut(host);
  if (!onItsThread && std::chrono::steady_clock::now() > deadline) return TimedOut(host);
  // The resolver could not allocate what it needed: a failure of this
  // process, which must not be reported as the name's.
  if (lookup->code == EAI_MEMORY) throw std::bad_alloc();
  if (lookup->code != 0) {
    return ProbeError::Of(DetailOf(lookup->code), "cannot resolve \"" + host + "\": " + gai_strerror(lookup->code));
  }
  if (lookup->addresses.empty()) {
    return ProbeError::Of(FailureDetail::NoAddress, "no address for \"" + host + "\"");
  }
  // Other probes that joined the same look-up read these addresses too.
  return lookup->addresses;
}

}  // namespace nodeprobe
