#pragma once

#include <string>

#include "loopback_daemon.h"

namespace nodeprobe {

/// An HTTP/2-only server over TLS (nghttpd) on 127.0.0.1 serving docroot.
class Nghttpd : public LoopbackDaemon {
 public:
  Nghttpd(const std::string& docroot, const std::string& cert, const std::string& key);
};

}  // namespace nodeprobe
