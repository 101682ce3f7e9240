#pragma once

#include <memory>
#include <string>
#include <vector>

// The scratch directories, child processes, loopback ports and real daemons
// that most tests with servers need too.
#include "child_process.h"
#include "loopback.h"
#include "loopback_daemon.h"
#include "temp_dir.h"

namespace nodeprobe {

/// The scriptable HTTP/1.1 server of tests/data/http_server.py on 127.0.0.1,
/// plain or over TLS, also usable as a CONNECT proxy. See the script for paths.
class HttpServer {
 public:
  struct Options {
    std::string cert;  // with key: serve TLS (ALPN http/1.1 only)
    std::string key;
    int connectStatus = 200;  // answer to CONNECT; 200 tunnels
    int connectDelayMs = 0;   // how long the answer to CONNECT waits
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

}  // namespace nodeprobe
