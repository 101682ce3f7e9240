/*
 * Builds nghttpd's command line for the port that LoopbackDaemon picks; the port, key and
 * certificate are positional arguments, in that order.
 */
#include "nghttpd.h"

#include <string>
#include <vector>

namespace nodeprobe {

Nghttpd::Nghttpd(const std::string& docroot, const std::string& cert, const std::string& key)
    : LoopbackDaemon([&](int port, const TempDir&) {
        return std::vector<std::string>{
            "/usr/sbin/nghttpd", "--address=127.0.0.1", "--htdocs=" + docroot, std::to_string(port), key, cert};
      }) {}

}  // namespace nodeprobe
