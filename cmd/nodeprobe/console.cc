#include "console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

bool outputLost = false;

// Standard output may have been handed to us in non-blocking mode.
bool WaitWritable() {
  pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
  for (;;) {
    if (poll(&pfd, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WriteAll(std::string_view message) {
  while (!message.empty()) {
    ssize_t n = write(STDOUT_FILENO, message.data(), message.size());
    if (n >= 0) {
      message.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && WaitWritable()) continue;
    return false;
  }
  return true;
}

void EnsureOpen(int fd) {
  if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
  // open takes the lowest free number, which is fd itself as lower ones are open.
  int opened = open("/dev/null", O_RDWR);
  if (opened < 0 || opened == fd) return;
  dup2(opened, fd);
  close(opened);
}

}  // namespace

bool Print(std::string_view message) {
  if (outputLost) return false;
  if (!WriteAll(message)) outputLost = true;
  return !outputLost;
}

bool OutputLost() { return outputLost; }

void PrepareStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) EnsureOpen(fd);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}
