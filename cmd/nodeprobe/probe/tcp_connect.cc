// The connection race: the addresses of a host tried one family after the
// other, in parallel once the other family is due.
#include "probe/tcp_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace nodeprobe {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

FailureDetail DetailOf(int error) {
  switch (error) {
    case ECONNREFUSED:
      return FailureDetail::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
      return FailureDetail::Unreachable;
    case ECONNRESET:
      return FailureDetail::Reset;
    default:
      return FailureDetail::ConnectOther;
  }
}

// The addresses of one family, tried one at a time.
struct Lane {
  std::vector<const SocketAddress*> queue;
  size_t next = 0;
  Fd fd;  // the attempt in progress, if any
  const SocketAddress* current = nullptr;
  Clock::time_point giveUp;  // of the attempt in progress

  bool Busy() const { return fd.valid(); }
  bool Exhausted() const { return !Busy() && next == queue.size(); }
};

// The attempts of both lanes, and what the failed ones said.
class Race {
 public:
  Race(const std::vector<SocketAddress>& addresses, Clock::time_point deadline, const ConnectPacing& pacing)
      : deadline_(deadline), pacing_(pacing) {
    for (const SocketAddress& a : addresses) {
      lanes_[a.family() == addresses.front().family() ? 0 : 1].queue.push_back(&a);
    }
    secondStart_ = Clock::now() + pacing.otherFamily;
  }

  Result<TcpConnection, ProbeError> Run() {
    Advance(lanes_[0]);
    while (!winner_.fd.valid()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline_) return Failure();
      ExpireAttempts(now);
      if (!secondStarted_ && (now >= secondStart_ || lanes_[0].Exhausted())) {
        secondStarted_ = true;
        Advance(lanes_[1]);
      }
      if (winner_.fd.valid()) break;
      if (lanes_[0].Exhausted() && secondStarted_ && lanes_[1].Exhausted()) return Failure();
      Wait(now);
    }
    return std::move(winner_);
  }

 private:
  // Starts the lane's next address, going on past addresses that fail at once.
  void Advance(Lane& lane) {
    while (!winner_.fd.valid() && !lane.Busy() && lane.next < lane.queue.size()) {
      const SocketAddress* address = lane.queue[lane.next++];
      const size_t left = lane.queue.size() - lane.next + 1;
      Start(lane, *address, left);
    }
  }

  void Start(Lane& lane, const SocketAddress& address, size_t left) {
    Fd fd(socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return Refused(address, errno);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
      return Won(std::move(fd), address);
    }
    if (errno != EINPROGRESS) return Refused(address, errno);
    const Clock::time_point now = Clock::now();
    const auto share = std::max<Clock::duration>(pacing_.addressMinimum, (deadline_ - now) / static_cast<long>(left));
    lane.fd = std::move(fd);
    lane.current = &address;
    lane.giveUp = std::min(deadline_, now + share);
  }

  void ExpireAttempts(Clock::time_point now) {
    for (Lane& lane : lanes_) {
      if (lane.Busy() && now >= lane.giveUp) {
        lane.fd.Reset();
        Advance(lane);
      }
    }
  }

  // Waits for an attempt to end, a share to run out or the second lane to be due.
  void Wait(Clock::time_point now) {
    std::array<pollfd, 2> fds{};
    Clock::time_point until = deadline_;
    if (!secondStarted_) until = std::min(until, secondStart_);
    for (size_t i = 0; i < lanes_.size(); ++i) {
      fds[i] = {lanes_[i].fd.get(), POLLOUT, 0};  // a negative descriptor is ignored
      if (lanes_[i].Busy()) until = std::min(until, lanes_[i].giveUp);
    }
    const auto wait = std::chrono::duration_cast<milliseconds>(until - now) + milliseconds(1);
    if (poll(fds.data(), fds.size(), static_cast<int>(wait.count())) <= 0) return;
    for (size_t i = 0; i < lanes_.size(); ++i) {
      if (fds[i].revents != 0) Finish(lanes_[i]);
    }
  }

  // The attempt of the lane has ended, one way or the other.
  void Finish(Lane& lane) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(lane.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return Won(std::move(lane.fd), *lane.current);
    lane.fd.Reset();
    Refused(*lane.current, error);
    Advance(lane);
  }

  void Won(Fd fd, const SocketAddress& address) {
    if (winner_.fd.valid()) return;
    winner_.fd = std::move(fd);
    winner_.peer = address;
  }

  void Refused(const SocketAddress& address, int error) {
    lastRefusal_ = "connect to " + address.Text() + ": " + std::strerror(error);
    lastDetail_ = DetailOf(error);
  }

  ProbeError Failure() const {
    if (!lastRefusal_.empty()) return ProbeError::Of(lastDetail_, lastRefusal_);
    return ProbeError::Of(FailureDetail::ConnectTime, "no connection to any of the addresses in time");
  }

  Clock::time_point deadline_;
  ConnectPacing pacing_;
  std::array<Lane, 2> lanes_;
  Clock::time_point secondStart_;
  bool secondStarted_ = false;
  TcpConnection winner_;
  std::string lastRefusal_;
  FailureDetail lastDetail_ = FailureDetail::ConnectOther;
};

}  // namespace

Result<TcpConnection, ProbeError> ConnectToAny(const std::vector<SocketAddress>& addresses, Clock::time_point deadline,
                                               const ConnectPacing& pacing) {
  if (addresses.empty()) return ProbeError::Of(FailureDetail::ConnectOther, "no address to connect to");
  return Race(addresses, deadline, pacing).Run();
}

}  // namespace nodeprobe
