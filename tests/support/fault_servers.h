#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

/// A TCP server on 127.0.0.1, served by a thread of the test, that answers
/// every connection with the same bytes once a request head has arrived, then
/// closes it, or resets it when reset is set. For broken servers and proxies.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string reply, bool reset = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// 0 when the server could not be set up.
  int port() const { return port_; }
  /// The connections that sent a request head so far.
  int requests() const { return requests_.load(); }

 private:
  void Serve();
  void Answer(int connection);

  std::string reply_;
  bool reset_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

/// A root certificate and a server certificate for 127.0.0.1 signed by it,
/// made with the openssl command in a scratch directory.
class TestCertificates {
 public:
  /// expired: the server certificate's validity ended a day ago.
  explicit TestCertificates(bool expired);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool ok() const { return ok_; }
  std::string caFile() const { return dir_ + "/ca.pem"; }
  std::string certFile() const { return dir_ + "/server.pem"; }
  std::string keyFile() const { return dir_ + "/server.key"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

/// `openssl s_server -www` on 127.0.0.1: a TLS server that answers a GET with 200.
class OpensslServer {
 public:
  OpensslServer(const std::string& certFile, const std::string& keyFile);
  ~OpensslServer();
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  /// 0 when the server did not start.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string log_;  // its standard output
};
