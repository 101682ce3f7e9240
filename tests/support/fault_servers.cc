/*
 * Runs ScriptedServer. The constructor binds a loopback listener and starts a thread in Serve,
 * which polls the listener together with a stop pipe and answers connections one at a time in
 * Answer. The destructor writes to the pipe to wake and end that thread, and only then closes the
 * descriptors.
 */
#include "fault_servers.h"

#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nodeprobe {

namespace {

constexpr int kReadTimeoutMs = 10000;


}  // namespace

ScriptedServer::ScriptedServer(std::string reply, bool reset) : reply_(std::move(reply)), reset_(reset) {
  listenFd_ = ListenOnLoopback(16, port_);
  // On failure port_ is left at 0 and no thread starts, which is what port() reports.
  if (listenFd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread(&ScriptedServer::Serve, this);
}

ScriptedServer::~ScriptedServer() {
  // Only a started thread is signalled; one byte on the pipe makes its poll return.
  if (thread_.joinable()) {
    (void)!write(stopPipe_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

void ScriptedServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over a pending connection.
    if (fds[1].revents != 0) return;
    int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
  }
}

void ScriptedServer::Answer(int connection) {
  std::string head;
  char chunk[4096];
  // Reads until the blank line that ends a head, 64 KiB, 10 seconds of silence or the peer's
  // close. A connection without a complete head gets no reply and is not counted.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd pfd{connection, POLLIN, 0};
    if (poll(&pfd, 1, kReadTimeoutMs) <= 0) break;
    ssize_t n = read(connection, chunk, sizeof chunk);
    if (n <= 0) break;
    head.append(chunk, static_cast<size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    ++requests_;
    (void)!send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
  }
  if (reset_) {
    // A zero linger time makes close send a reset instead of an orderly end.
    linger abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(connection);
}

}  // namespace nodeprobe
