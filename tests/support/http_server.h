#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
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

}  // namespace nodeprobe
