/*
 * Enters a private mount namespace once per process and remembers the outcome as an error text.
 */
#include "mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace nodeprobe {

const std::string& EnterPrivateMountNamespace() {
  // The static runs the lambda only on the first call. Every later call returns the same text,
  // empty on success, without trying again.
  static const std::string failure = []() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) {
      return std::string("cannot make a private mount namespace (needs CAP_SYS_ADMIN): unshare(CLONE_NEWNS): ") +
             std::strerror(errno);
    }
    // Without private propagation our mounts would show on the real host.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make mount propagation private: mount(\"/\", MS_REC|MS_PRIVATE): ") +
             std::strerror(errno);
    }
    return "";
  }();
  return failure;
}

}  // namespace nodeprobe
