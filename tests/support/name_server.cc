/*
 * Starts the test name server script as a child and waits for it to write its address. It then
 * points this process's resolver at the server by bind-mounting a generated resolv.conf and
 * nsswitch.conf over the real ones. mounted_ counts the mounts made, so Unmount undoes exactly
 * those, in reverse order. It does this both when the constructor fails and in the destructor.
 */
#include "name_server.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "files.h"
#include "mount_namespace.h"
#include "wait_until.h"

namespace nodeprobe {

namespace {

// Unmount walks this array backward using mounted_, so the order must match the mounting loop.
constexpr const char* kReplaced[] = {"/etc/resolv.conf", "/etc/nsswitch.conf"};

}  // namespace

NameServer::NameServer(const Options& options) {
  const std::string& failure = EnterPrivateMountNamespace();
  if (!failure.empty()) throw std::runtime_error(failure);
  const std::string addressFile = dir_.File("address");
  // The delay goes to the script in seconds: 1500 ms becomes "1.500000".
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/python3", std::string(NODEPROBE_TEST_DATA) + "/name_server.py",
                               "--address-file", addressFile, "--log", dir_.File("queries"), "--name", options.name,
                               "--address", options.address, "--delay",
                               std::to_string(static_cast<double>(options.delay.count()) / 1000.0), "--answers",
                               std::to_string(options.answers)},
      dir_.File("server.log"));
  // Waits until the address file appears or the child dies. The second existence check turns an
  // early exit into an error that quotes the server log.
  if (!WaitUntil([&] { return std::filesystem::exists(addressFile) || !process_->Alive(); },
                 std::chrono::milliseconds(10000)) ||
      !std::filesystem::exists(addressFile)) {
    throw std::runtime_error("name_server.py did not start: " + ReadFile(dir_.File("server.log")));
  }
  // One try, with time to spare for a slow answer: a query that gets no
  // answer fails after 5 seconds.
  WriteFile(dir_.File("resolv.conf"), "nameserver " + ReadFile(addressFile) + "\noptions timeout:5 attempts:1\n");
  // Listing files before dns lets /etc/hosts entries answer first.
  WriteFile(dir_.File("nsswitch.conf"), "hosts: files dns\n");
  for (const char* target : kReplaced) {
    // Each source file is named after its target's last component, so /etc/resolv.conf gets
    // dir_/resolv.conf.
    const std::string source = dir_.File(std::filesystem::path(target).filename());
    if (mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
      const std::string why = std::strerror(errno);
      // Undoes the earlier mounts before throwing, because the destructor does not run when a
      // constructor throws.
      Unmount();
      throw std::runtime_error(std::string("bind mount over ") + target + ": " + why);
    }
    ++mounted_;
  }
}

NameServer::~NameServer() { Unmount(); }

void NameServer::Unmount() {
  while (mounted_ > 0) umount2(kReplaced[--mounted_], MNT_DETACH);
}

int NameServer::Queries(const std::string& type) const {
  std::istringstream log(ReadFile(dir_.File("queries")));
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    // rfind at position 0 is a prefix test, and the trailing space keeps "A" from matching "AAAA"
    // lines.
    if (line.rfind(type + " ", 0) == 0) ++count;
  }
  return count;
}

}  // namespace nodeprobe
