#!/usr/bin/python3
"""A small HTTP or HTTPS server on loopback for the benchmark.

Usage: server.py PORTFILE [CERT KEY]. Binds an ephemeral port on 127.0.0.1,
writes the port to PORTFILE and answers every GET with 200 and a two-byte body.
server.py PORTFILE --silent accepts every connection and never answers.
"""
import http.server
import socket
import socketserver
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in two writes; without this, Nagle's algorithm
    # holds the body back for a delayed acknowledgement (~40 ms a request).
    disable_nagle_algorithm = True

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def silent(portfile):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    with open(portfile, "w") as f:
        f.write(str(listener.getsockname()[1]))
    held = []
    while True:
        held.append(listener.accept()[0])


def main():
    if sys.argv[2:] == ["--silent"]:
        silent(sys.argv[1])
        return
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


main()
