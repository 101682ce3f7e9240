#include "dead_address.h"

#include <chrono>
#include <thread>

namespace nodeprobe {

DeadAddress::DeadAddress(const std::string& ip, int port) : socket_(ip, port, 0) {
  // With a backlog of 0 the kernel queues one connection; a few more attempts
  // make sure the queue is full, after which SYNs are dropped unanswered.
  for (int i = 0; i < 3; ++i) fillers_.push_back(socket_.ConnectWithoutWaiting());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace nodeprobe
