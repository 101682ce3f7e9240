#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace nodeprobe {

/// The name server of tests/data/name_server.py on a free loopback address,
/// serving one name, and made this process's only name server: a resolv.conf
/// naming it (and an nsswitch.conf reading the hosts file, then it) is
/// bind-mounted over the real one inside the private mount namespace, which
/// must already have been entered, until the object goes.
class NameServer {
 public:
  struct Options {
    std::string name;                    // the one name it knows
    std::string address = "127.0.0.1";   // its IPv4 address
    std::chrono::milliseconds delay{0};  // before every answer
    int answers = -1;                    // queries answered per type; -1: all
  };
  /// Throws when the server does not start or the files cannot be mounted.
  explicit NameServer(const Options& options);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  /// How many queries of this type ("A", "AAAA") have arrived so far.
  int Queries(const std::string& type) const;

 private:
  void Unmount();

  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int mounted_ = 0;
};

}  // namespace nodeprobe
