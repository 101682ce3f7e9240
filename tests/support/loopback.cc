#include "loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "wait_until.h"

namespace nodeprobe {

namespace {

// A TCP socket bound to an ephemeral port of 127.0.0.1, listening with the
// given backlog unless it is negative; its port goes to `port`.
int BindLoopback(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a = LoopbackAddress(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind to 127.0.0.1");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// The inodes of the sockets in LISTEN state on 127.0.0.1 or 0.0.0.0 at port,
// from the kernel's table (addresses and ports in hexadecimal, state 0A).
std::set<std::string> ListeningInodes(int port) {
  char loopback[32], any[32];
  std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
  std::snprintf(any, sizeof any, "00000000:%04X", port);
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && (local == loopback || local == any)) inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int ListenOnLoopback(int backlog, int& port) { return BindLoopback(backlog < 0 ? 0 : backlog, port); }

RefusingPort::RefusingPort() { fd_ = BindLoopback(-1, port_); }
RefusingPort::~RefusingPort() { close(fd_); }

int PickFreePort() {
  int port = 0;
  close(ListenOnLoopback(1, port));
  return port;
}

bool ListensOn(pid_t pid, int port) {
  std::set<std::string> inodes = ListeningInodes(port);
  if (inodes.empty()) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    char target[64];
    ssize_t n = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    std::string link(target, static_cast<size_t>(n));
    // "socket:[INODE]"
    if (link.starts_with("socket:[") && inodes.contains(link.substr(8, link.size() - 9))) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [port] {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = LoopbackAddress(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
      },
      timeout);
}

}  // namespace nodeprobe
