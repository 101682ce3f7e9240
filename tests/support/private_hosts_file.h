#pragma once

#include <string>

#include "temp_dir.h"

namespace nodeprobe {

/// Replaces /etc/hosts, for this process and the programs it starts, with the
/// given text: the process moves into a private mount namespace (once) and the
/// file is bind-mounted over /etc/hosts until the object goes. The real file is
/// never touched.
class PrivateHostsFile {
 public:
  explicit PrivateHostsFile(const std::string& text);
  ~PrivateHostsFile();
  PrivateHostsFile(const PrivateHostsFile&) = delete;
  PrivateHostsFile& operator=(const PrivateHostsFile&) = delete;

 private:
  TempDir dir_;
};

}  // namespace nodeprobe
