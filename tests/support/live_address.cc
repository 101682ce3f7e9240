/*
 * Serves a LiveAddress: the bound socket is handed to an AcceptLoop, which calls AnswerOnce for
 * each accepted connection.
 */
#include "live_address.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nodeprobe {

namespace {

void AnswerOnce(int connection) {
  ReadRequestHead(connection);
  // Subtracting 1 from sizeof leaves out the terminating NUL.
  static const char kReply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  (void)!send(connection, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
  close(connection);
}

}  // namespace

LiveAddress::LiveAddress(const std::string& ip, int port) : socket_(ip, port, 16) {
  if (!loop_.Start(socket_.fd(), AnswerOnce)) throw std::runtime_error("pipe");
}

}  // namespace nodeprobe
