#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

/// A directory made for one test and removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// Writes text to a file, replacing it.
void WriteFile(const std::string& path, const std::string& text);
/// The whole file, or "" if it cannot be read.
std::string ReadFile(const std::string& path);

/// A program started in the background, its output going to a log file; it is
/// sent SIGTERM (then SIGKILL) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool started() const { return pid_ > 0; }
  /// True while the program has not exited.
  bool Alive();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

/// Runs a program to completion (bounded by timeout) and returns its exit status,
/// or -1 when it cannot be started, dies, or overruns.
int RunToCompletion(const std::vector<std::string>& argv, const std::string& logFile,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

/// A TCP port on 127.0.0.1 that was free a moment ago, for programs that must be told their port.
/// A socket listening on an ephemeral port of 127.0.0.1 with the given
/// backlog; its port goes to `port`. Throws when it cannot be made.
int ListenOnLoopback(int backlog, int& port);

int PickFreePort();
/// Waits (bounded) until something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

/// The scriptable HTTP/1.1 server of tests/data/http_server.py on 127.0.0.1,
/// plain or over TLS, also usable as a CONNECT proxy. See the script for paths.
class HttpServer {
 public:
  struct Options {
    std::string cert;  // with key: serve TLS (ALPN http/1.1 only)
    std::string key;
    int connectStatus = 200;  // answer to CONNECT; 200 tunnels
  };
  HttpServer() : HttpServer(Options{}) {}
  explicit HttpServer(const Options& options);
  int port() const { return port_; }
  /// "http[s]://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  /// Each request head received so far, request line to blank line, in order.
  std::vector<std::string> RequestHeads() const;

 private:
  TempDir dir_;
  bool tls_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

/// A TCP listener that never accepts: connections complete in the kernel and
/// what clients send is never answered (no TLS handshake, no CONNECT answer,
/// no response headers).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 protected:
  int fd_ = -1;
  int port_ = 0;
};

/// A listener whose accept queue is full: further connection attempts get no
/// answer to their SYN, so they never complete.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

/// A real HTTP proxy (tinyproxy) on 127.0.0.1 allowing CONNECT to any port.
class Tinyproxy {
 public:
  Tinyproxy();
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

/// A real SOCKS5 proxy (microsocks) on 127.0.0.1, with credentials if given.
class Microsocks {
 public:
  explicit Microsocks(const std::string& user = "", const std::string& password = "");
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

/// A TLS front (socat) on 127.0.0.1 that passes the decrypted stream to
/// 127.0.0.1:targetPort: with a proxy behind it, an https proxy.
class TlsFront {
 public:
  TlsFront(const std::string& cert, const std::string& key, int targetPort);
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

/// An HTTP/2-only server over TLS (nghttpd) on 127.0.0.1 serving docroot.
class Nghttpd {
 public:
  Nghttpd(const std::string& docroot, const std::string& cert, const std::string& key);
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};
