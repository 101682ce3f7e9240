#include "loopback_daemon.h"

#include <chrono>
#include <stdexcept>

#include "loopback.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kStartTimeout(10000);

}  // namespace

LoopbackDaemon::LoopbackDaemon(const Command& command) {
  std::string why;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    port_ = PickFreePort();
    std::vector<std::string> argv = command(port_, dir_);
    const std::string log = dir_.File("log");
    process_ = std::make_unique<ChildProcess>(argv, log);
    // Done when the program listens itself, or when it has ended (it could
    // not bind, for one): something else accepting there is not enough.
    bool listening =
        process_->started() &&
        WaitUntil([&] { return !process_->Alive() || ListensOn(process_->pid(), port_); }, kStartTimeout) &&
        process_->Alive();
    if (listening) return;
    why = argv[0] + " did not listen on port " + std::to_string(port_) + ": " + ReadFile(log);
    process_.reset();
  }
  throw std::runtime_error(why);
}

Tinyproxy::Tinyproxy()
    : LoopbackDaemon([](int port, const TempDir& dir) {
        // No ConnectPort line: CONNECT is allowed to every port.
        WriteFile(dir.File("tinyproxy.conf"), "Port " + std::to_string(port) +
                                                  "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                                                  "MaxClients 20\nLogLevel Info\n");
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir.File("tinyproxy.conf")};
      }) {}

Microsocks::Microsocks(const std::string& user, const std::string& password)
    : LoopbackDaemon([&](int port, const TempDir&) {
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
        return argv;
      }) {}

TlsFront::TlsFront(const std::string& cert, const std::string& key, int targetPort)
    : LoopbackDaemon([&](int port, const TempDir&) {
        return std::vector<std::string>{"/usr/bin/socat",
                                        "OPENSSL-LISTEN:" + std::to_string(port) +
                                            ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert + ",key=" + key + ",verify=0",
                                        "TCP:127.0.0.1:" + std::to_string(targetPort)};
      }) {}

Nghttpd::Nghttpd(const std::string& docroot, const std::string& cert, const std::string& key)
    : LoopbackDaemon([&](int port, const TempDir&) {
        return std::vector<std::string>{
            "/usr/sbin/nghttpd", "--address=127.0.0.1", "--htdocs=" + docroot, std::to_string(port), key, cert};
      }) {}

}  // namespace nodeprobe
