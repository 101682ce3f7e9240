#include "scripted_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace nodeprobe {

ScriptedServer::ScriptedServer(std::string reply, bool reset)
    : reply_(std::move(reply)), reset_(reset), socket_("127.0.0.1", 0, 16) {
  serving_ = loop_.Start(socket_.fd(), [this](int connection) { Answer(connection); });
}

void ScriptedServer::Answer(int connection) {
  std::string head = ReadRequestHead(connection);
  if (head.find("\r\n\r\n") != std::string::npos) {
    ++requests_;
    (void)!send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
  }
  if (reset_) {
    // A zero linger time makes close send a reset instead of an orderly end.
    linger abort{1, 0};
    setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(connection);
}

}  // namespace nodeprobe
