/*
 * Runs a test server's accept loop on a thread of its own and reads HTTP request heads from the
 * connections it accepts. Start makes a close-on-exec pipe, and the thread polls the pipe's read
 * end beside the listening socket. The destructor writes one byte to the pipe, which wakes the
 * poll so Serve returns, and then joins the thread. Connections are answered one after another on
 * that thread, so a slow answer delays the next accept.
 */
#include "accept_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace nodeprobe {

namespace {

constexpr int kReadTimeoutMs = 10000;

}  // namespace

AcceptLoop::~AcceptLoop() {
  // A loop that was never started, or whose pipe could not be made, has no thread to stop.
  if (!thread_.joinable()) return;
  (void)!write(stopWrite_.get(), "x", 1);
  thread_.join();
}

bool AcceptLoop::Start(int listenFd, std::function<void(int connection)> answer) {
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) return false;
  stopRead_ = Fd(stop[0]);
  stopWrite_ = Fd(stop[1]);
  listenFd_ = listenFd;
  answer_ = std::move(answer);
  thread_ = std::thread(&AcceptLoop::Serve, this);
  return true;
}

void AcceptLoop::Serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked before the listener, so once the destructor has written, a
    // connection that is still queued is never accepted.
    if (fds[1].revents != 0) return;
    int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop goes back to polling.
    if (connection >= 0) answer_(connection);
  }
}

std::string ReadRequestHead(int connection) {
  std::string head;
  char chunk[4096];
  // Stops at the first blank line or once 65536 bytes are held. A read can go past the cap: 65535
  // bytes held plus a 4096-byte chunk gives 69631.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd pfd{connection, POLLIN, 0};
    if (poll(&pfd, 1, kReadTimeoutMs) <= 0) break;
    ssize_t n = read(connection, chunk, sizeof chunk);
    if (n <= 0) break;
    head.append(chunk, static_cast<size_t>(n));
  }
  return head;
}

}  // namespace nodeprobe
