/*
 * Loopback port helpers. Ports are picked by binding briefly. Whether a given process owns a
 * listener is checked by matching socket inodes from /proc/net/tcp against the links in
 * /proc/PID/fd. WaitForPort polls until a port accepts connections.
 */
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
#include <string>

#include "bound_socket.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

// The inodes of the sockets in LISTEN state on 127.0.0.1 or 0.0.0.0 at port,
// from the kernel's table (addresses and ports in hexadecimal, state 0A).
std::set<std::string> ListeningInodes(int port) {
  char loopback[32], any[32];
  // For port 8080 this gives "0100007F:1F90".
  std::snprintf(loopback, sizeof loopback, "0100007F:%04X", port);
  std::snprintf(any, sizeof any, "00000000:%04X", port);
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // Only the first ten columns are read, and the tenth is the inode.
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && (local == loopback || local == any)) inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

// The temporary socket closes at the end of the expression, so the port is free again.
int PickFreePort() { return BoundSocket("127.0.0.1", 0, 1).port(); }

bool ListensOn(pid_t pid, int port) {
  std::set<std::string> inodes = ListeningInodes(port);
  // With no listener at all, there is no need to scan the process's descriptors.
  if (inodes.empty()) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    char target[64];
    // readlinkat adds no NUL, so the length n builds the string.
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
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Each attempt uses a fresh socket, which is closed whether or not the connect succeeded.
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
      },
      timeout);
}

}  // namespace nodeprobe
