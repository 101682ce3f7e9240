/*
 * Starts, watches and stops the helper processes, listeners and files that server tests use, all
 * on 127.0.0.1. Spawn forks and execs a program with its output going to a log file. ChildProcess
 * owns the result and kills it on destruction. Each daemon wrapper picks a free port, writes any
 * config into its own TempDir and starts the program through StartOnPort, which waits until that
 * port accepts connections. HttpServer instead learns its port from a file the script writes. The
 * listener classes hold raw sockets that are never accepted from, so connections stall.
 */
#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Handed to execve, so each child inherits the test process's whole environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls until done() or the timeout; returns done()'s last answer.
template <typename F>
bool WaitUntil(F done, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  // done() is checked before the deadline, so a condition that already holds returns true even
  // with a zero timeout; at 20 ms per poll, 3000 ms allows about 150 checks.
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// fork and exec, so that the child can ask to die with the test process first.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile) {
  // The pointers refer to the caller's strings, and the forked child keeps its own copy of that
  // memory; the trailing null is the terminator execve needs.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The parent gets the child's pid, or -1 when fork fails; only the child goes on below.
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Servers must not outlive a test that crashed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Standard input is /dev/null so the child never reads the test's input, and standard output and
  // error share one appended log that StartOnPort and HttpServer quote on failure.
  int in = open("/dev/null", O_RDONLY);
  int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  // execve does not search PATH, so argv[0] must be a full path.
  execve(args[0], args.data(), environ);
  // Reached only when execve fails; _exit skips the forked copy's atexit handlers and stdio
  // buffers.
  _exit(127);
}

// Port 0 lets bind pick a free port.
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::unique_ptr<ChildProcess> StartOnPort(const std::vector<std::string>& argv, const std::string& log, int port) {
  auto process = std::make_unique<ChildProcess>(argv, log);
  // On throw, the unique_ptr destroys the ChildProcess, which terminates the daemon that never
  // answered.
  if (!process->started() || !WaitForPort(port)) {
    throw std::runtime_error(argv[0] + " did not start: " + ReadFile(log));
  }
  return process;
}

}  // namespace

int ListenOnLoopback(int backlog, int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  // getsockname reads back the port the kernel chose for port 0; the descriptor is closed on any
  // failure before throwing.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("listen");
  }
  port = ntohs(a.sin_port);
  return fd;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nodeprobe-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile)
    : pid_(Spawn(argv, logFile)) {}

bool ChildProcess::Alive() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  // reaped_ records a collected child so that later calls and the destructor neither wait on nor
  // signal that pid again.
  if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || reaped_) return;
  // SIGTERM first, with 3 s to exit; only then SIGKILL and a blocking wait, so no zombie is left.
  kill(pid_, SIGTERM);
  if (!WaitUntil([this] { return !Alive(); }, milliseconds(3000))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Returns the exit code, or -1 when fork fails, the program dies by a signal, or the timeout
// passes (the child is then killed and reaped); a failed exec gives 127.
int RunToCompletion(const std::vector<std::string>& argv, const std::string& logFile, milliseconds timeout) {
  pid_t pid = Spawn(argv, logFile);
  if (pid <= 0) return -1;
  int status = 0;
  bool exited = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PickFreePort() {
  int port = 0;
  // The port is released at once; the daemon then binds it itself, and StartOnPort waits for it to
  // answer.
  close(ListenOnLoopback(1, port));
  return port;
}

bool WaitForPort(int port, milliseconds timeout) {
  return WaitUntil(
      [port] {
        // A fresh socket per attempt, since a failed connect leaves its socket unfit for a retry.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
      },
      timeout);
}

HttpServer::HttpServer(const Options& options) : tls_(!options.cert.empty()) {
  std::vector<std::string> argv = {"/usr/bin/python3", std::string(NODEPROBE_TEST_DATA) + "/http_server.py",
                                   "--port-file", dir_.File("port"), "--log", dir_.File("requests"),
                                   "--connect-status", std::to_string(options.connectStatus)};
  if (tls_) {
    argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
  }
  process_ = std::make_unique<ChildProcess>(argv, dir_.File("server.log"));
  const std::string portFile = dir_.File("port");
  // Polling stops early if the script dies; the second exists check tells that case apart from
  // success.
  if (!WaitUntil([&] { return std::filesystem::exists(portFile) || !process_->Alive(); }, milliseconds(10000)) ||
      !std::filesystem::exists(portFile)) {
    throw std::runtime_error("http_server.py did not start: " + ReadFile(dir_.File("server.log")));
  }
  port_ = std::atoi(ReadFile(portFile).c_str());
}

std::string HttpServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::RequestHeads() const {
  std::vector<std::string> heads;
  const std::string log = ReadFile(dir_.File("requests"));
  size_t start = 0;
  // Each head keeps its blank-line terminator; text after the last terminator is not returned.
  // Example: "A\r\n\r\nB\r\n\r\nC" gives "A\r\n\r\n" and "B\r\n\r\n".
  for (size_t end; (end = log.find("\r\n\r\n", start)) != std::string::npos; start = end + 4) {
    heads.push_back(log.substr(start, end + 4 - start));
  }
  return heads;
}

// Nothing ever calls accept, so up to the backlog of connections complete in the kernel and then
// sit unanswered.
SilentListener::SilentListener() { fd_ = ListenOnLoopback(16, port_); }
SilentListener::~SilentListener() { close(fd_); }

FullBacklogListener::FullBacklogListener() {
  fd_ = ListenOnLoopback(0, port_);
  // With a backlog of 0 the kernel queues one connection; a few more attempts
  // make sure the queue is full, after which SYNs are dropped unanswered.
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port_);
    (void)connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(fd);
  }
  // Gives the nonblocking connects time to land in the queue before a test connects.
  std::this_thread::sleep_for(milliseconds(100));
}

FullBacklogListener::~FullBacklogListener() {
  for (int fd : fillers_) close(fd);
  close(fd_);
}

// The port is chosen first because tinyproxy reads it from the config written below.
Tinyproxy::Tinyproxy() : port_(PickFreePort()) {
  // No ConnectPort line: CONNECT is allowed to every port.
  WriteFile(dir_.File("tinyproxy.conf"), "Port " + std::to_string(port_) +
                                             "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                                             "MaxClients 20\nLogLevel Info\n");
  process_ = StartOnPort({"/usr/bin/tinyproxy", "-d", "-c", dir_.File("tinyproxy.conf")}, dir_.File("log"), port_);
}

Microsocks::Microsocks(const std::string& user, const std::string& password) : port_(PickFreePort()) {
  std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  // Credentials are passed only when user is not empty.
  if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
  process_ = StartOnPort(argv, dir_.File("log"), port_);
}

TlsFront::TlsFront(const std::string& cert, const std::string& key, int targetPort) : port_(PickFreePort()) {
  // fork gives each connection its own socat process; verify=0 asks no certificate of clients.
  process_ = StartOnPort({"/usr/bin/socat",
                          "OPENSSL-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert +
                              ",key=" + key + ",verify=0",
                          "TCP:127.0.0.1:" + std::to_string(targetPort)},
                         dir_.File("log"), port_);
}

Nghttpd::Nghttpd(const std::string& docroot, const std::string& cert, const std::string& key)
    : port_(PickFreePort()) {
  // nghttpd takes the port, key and certificate as positional arguments, in that order.
  process_ = StartOnPort({"/usr/sbin/nghttpd", "--address=127.0.0.1", "--htdocs=" + docroot,
                          std::to_string(port_), key, cert},
                         dir_.File("log"), port_);
}
