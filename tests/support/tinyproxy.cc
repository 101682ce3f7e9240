/*
 * Starts tinyproxy through LoopbackDaemon: the lambda gets a port and scratch directory, writes a
 * config naming that port and loopback-only access, and returns the command line, whose -d keeps
 * tinyproxy in the foreground.
 */
#include "tinyproxy.h"

#include <string>
#include <vector>

#include "files.h"

namespace nodeprobe {

Tinyproxy::Tinyproxy()
    : LoopbackDaemon([](int port, const TempDir& dir) {
        // No ConnectPort line: CONNECT is allowed to every port.
        WriteFile(dir.File("tinyproxy.conf"), "Port " + std::to_string(port) +
                                                  "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                                                  "MaxClients 20\nLogLevel Info\n");
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", dir.File("tinyproxy.conf")};
      }) {}

}  // namespace nodeprobe
