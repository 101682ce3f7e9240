/*
 * Starts socat through LoopbackDaemon as a TLS listener on the given port, forking per connection
 * and relaying each decrypted stream to targetPort on 127.0.0.1.
 */
#include "tls_front.h"

#include <string>
#include <vector>

namespace nodeprobe {

TlsFront::TlsFront(const std::string& cert, const std::string& key, int targetPort)
    : LoopbackDaemon([&](int port, const TempDir&) {
        return std::vector<std::string>{"/usr/bin/socat",
                                        "OPENSSL-LISTEN:" + std::to_string(port) +
                                            ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert + ",key=" + key + ",verify=0",
                                        "TCP:127.0.0.1:" + std::to_string(targetPort)};
      }) {}

}  // namespace nodeprobe
