#include "console/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace nodeprobe {

namespace {

bool outputLost = false;

// A standard stream may have been handed to us in non-blocking mode.
bool WaitWritable(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  for (;;) {
    if (poll(&pfd, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int fd, std::string_view message) {
  while (!message.empty()) {
    ssize_t n = write(fd, message.data(), message.size());
    if (n >= 0) {
      message.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && WaitWritable(fd)) continue;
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
  if (!WriteAll(STDOUT_FILENO, message)) outputLost = true;
  return !outputLost;
}

bool PrintError(std::string_view message) { return WriteAll(STDERR_FILENO, message); }

bool OutputLost() { return outputLost; }

void PrepareStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) EnsureOpen(fd);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace nodeprobe
