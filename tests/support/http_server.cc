/*
 * Starts the test HTTP server script as a child process and learns its port from a file the script
 * writes. The request heads the script logs are read back from its log file.
 */
#include "http_server.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "files.h"
#include "wait_until.h"

namespace nodeprobe {

using std::chrono::milliseconds;

HttpServer::HttpServer(const Options& options) : tls_(!options.cert.empty()) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   std::string(NODEPROBE_TEST_DATA) + "/http_server.py",
                                   "--port-file",
                                   dir_.File("port"),
                                   "--log",
                                   dir_.File("requests"),
                                   "--connect-status",
                                   std::to_string(options.connectStatus)};
  if (tls_) {
    argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
  }
  process_ = std::make_unique<ChildProcess>(argv, dir_.File("server.log"));
  const std::string portFile = dir_.File("port");
  // Waits until the port file appears or the child dies. The second existence check turns an early
  // exit into an error that quotes the server log.
  if (!WaitUntil([&] { return std::filesystem::exists(portFile) || !process_->Alive(); }, milliseconds(10000)) ||
      !std::filesystem::exists(portFile)) {
    throw std::runtime_error("http_server.py did not start: " + ReadFile(dir_.File("server.log")));
  }
  port_ = std::atoi(ReadFile(portFile).c_str());
}

std::string HttpServer::Url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::RequestHeads() const {
  std::vector<std::string> heads;
  const std::string log = ReadFile(dir_.File("requests"));
  size_t start = 0;
  // Splits the log at each blank line, and a head not yet ended by \r\n\r\n is left out. For
  // example, "A\r\n\r\nB\r\n\r\n" gives two heads, each keeping its blank line.
  for (size_t end; (end = log.find("\r\n\r\n", start)) != std::string::npos; start = end + 4) {
    heads.push_back(log.substr(start, end + 4 - start));
  }
  return heads;
}

}  // namespace nodeprobe
