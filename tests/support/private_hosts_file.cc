/*
 * Enters a private mount namespace and bind-mounts a scratch file holding the text over
 * /etc/hosts, throwing if either step fails; the destructor detaches that mount.
 */
#include "private_hosts_file.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "files.h"
#include "mount_namespace.h"

namespace nodeprobe {

PrivateHostsFile::PrivateHostsFile(const std::string& text) {
  const std::string& failure = EnterPrivateMountNamespace();
  if (!failure.empty()) throw std::runtime_error(failure);
  // The scratch file is written before mounting because a bind source must exist.
  WriteFile(dir_.File("hosts"), text);
  if (mount(dir_.File("hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    throw std::runtime_error(std::string("bind mount over /etc/hosts: ") + std::strerror(errno));
  }
}

PrivateHostsFile::~PrivateHostsFile() { umount2("/etc/hosts", MNT_DETACH); }

}  // namespace nodeprobe
