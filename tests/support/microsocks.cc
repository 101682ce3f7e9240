/*
 * Builds microsocks's command line for the port that LoopbackDaemon picks, listening on 127.0.0.1.
 */
#include "microsocks.h"

#include <string>
#include <vector>

namespace nodeprobe {

Microsocks::Microsocks(const std::string& user, const std::string& password)
    : LoopbackDaemon([&](int port, const TempDir&) {
        std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        // Credentials are passed only when a user name is given; the password then goes in as it
        // is, even when empty.
        if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
        return argv;
      }) {}

}  // namespace nodeprobe
