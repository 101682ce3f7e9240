#!/usr/bin/python3
"""Loopback endpoints for the runners in the container.

Opens an HTTP server on 127.0.0.1 (the reachable runner's server; it answers
every GET with 404 and logs the request target) and a second socket that is
bound but never listens (the unreachable runner's server: connections are
refused, and no other process can take the port meanwhile). Writes the two
port numbers as "OPEN CLOSED" to the file named by argv[1], atomically, then
serves until killed. Each request target goes to the file named by argv[2].
"""
import http.server
import os
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2], "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        self.send_error(404)

    def log_message(self, format, *args):  # keep the test output quiet
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    ports = f"{server.server_address[1]} {closed.getsockname()[1]}\n"
    with open(sys.argv[1] + ".tmp", "w", encoding="utf-8") as out:
        out.write(ports)
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
