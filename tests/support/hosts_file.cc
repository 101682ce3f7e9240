/*
 * Replaces /etc/hosts for this process. The first object moves the process once into a private
 * mount namespace. Each object then writes the given text into its own directory and bind-mounts
 * it over /etc/hosts, and the destructor detaches that mount.
 */
#include "hosts_file.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

void EnterPrivateMountNamespace() {
  // The static runs the unshare at most once; later calls throw the same saved error again.
  static const int result = [] {
    if (unshare(CLONE_NEWNS) != 0) return errno;
    // Keep our mounts from propagating back to the host.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    return 0;
  }();
  if (result != 0) throw std::runtime_error(std::string("private mount namespace: ") + std::strerror(result));
}

}  // namespace

PrivateHostsFile::PrivateHostsFile(const std::string& text) {
  EnterPrivateMountNamespace();
  WriteFile(dir_.File("hosts"), text);
  if (mount(dir_.File("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(std::string("bind mount over /etc/hosts: ") + std::strerror(errno));
  }
}

// MNT_DETACH unmounts even while the file is still open somewhere.
PrivateHostsFile::~PrivateHostsFile() { umount2("/etc/hosts", MNT_DETACH); }
