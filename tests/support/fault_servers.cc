#include "fault_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <posix_spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

constexpr int kReadTimeoutMs = 10000;

int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Runs argv to completion with output discarded; true on exit status 0.
bool RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ScriptedServer::ScriptedServer(std::string reply, bool reset) : reply_(std::move(reply)), reset_(reset) {
  listenFd_ = ListenOnLoopback(&port_);
  if (listenFd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread(&ScriptedServer::Serve, this);
}

ScriptedServer::~ScriptedServer() {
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
    if (fds[1].revents != 0) return;
    int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection);
  }
}

void ScriptedServer::Answer(int connection) {
  std::string head;
  char chunk[4096];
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

TestCertificates::TestCertificates(bool expired) {
  char name[] = "/tmp/nodeprobe-certs-XXXXXX";
  if (mkdtemp(name) == nullptr) return;
  dir_ = name;
  const std::string ec[] = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  std::vector<std::string> root{"openssl", "req", "-x509"};
  root.insert(root.end(), std::begin(ec), std::end(ec));
  root.insert(root.end(), {"-days", "2", "-subj", "/CN=nodeprobe test root", "-keyout", dir_ + "/ca.key",
                           "-out", caFile()});
  std::vector<std::string> request{"openssl", "req", "-new"};
  request.insert(request.end(), std::begin(ec), std::end(ec));
  request.insert(request.end(), {"-subj", "/CN=127.0.0.1", "-keyout", keyFile(), "-out", dir_ + "/server.csr"});
  {
    FILE* ext = fopen((dir_ + "/server.ext").c_str(), "w");
    if (ext == nullptr) return;
    fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\n", ext);
    fclose(ext);
  }
  // A validity of -1 days ends one day before it begins, which is now.
  std::vector<std::string> sign{"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", caFile(),
                                "-CAkey", dir_ + "/ca.key", "-CAcreateserial", "-days", expired ? "-1" : "2",
                                "-extfile", dir_ + "/server.ext", "-out", certFile()};
  ok_ = RunQuietly(root) && RunQuietly(request) && RunQuietly(sign);
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

OpensslServer::OpensslServer(const std::string& certFile, const std::string& keyFile) {
  char logName[] = "/tmp/nodeprobe-s_server-XXXXXX";
  int log = mkstemp(logName);
  if (log < 0) return;
  log_ = logName;
  std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certFile,
                                "-key", keyFile, "-www"};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(log);
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  // It prints "ACCEPT 127.0.0.1:PORT" once it listens.
  for (int attempt = 0; attempt < 400 && port_ == 0; ++attempt) {
    std::ifstream file(log_);
    std::string line;
    while (std::getline(file, line)) {
      if (line.starts_with("ACCEPT 127.0.0.1:")) port_ = atoi(line.c_str() + 17);
    }
    if (port_ == 0) usleep(50 * 1000);
  }
}

OpensslServer::~OpensslServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!log_.empty()) unlink(log_.c_str());
}
