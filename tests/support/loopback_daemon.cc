#include "loopback_daemon.h"

#include <chrono>
#include <stdexcept>

#include "files.h"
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

}  // namespace nodeprobe
