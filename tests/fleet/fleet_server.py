#!/usr/bin/python3
"""The simulated fleet's one web server on 127.0.0.1:PORT, for the fleet test.

  GET  /hosts/NAME       the file DIR/hosts/NAME, read afresh at each request
                         (the test replaces it by renaming, so a scrape sees
                         one whole version of it)
  POST /notify/RECEIVER  an Alertmanager webhook notification: one line is
                         appended to DIR/notifications, tab-separated:
                         receiver, status, the servers and the alert names
                         of the alerts it holds (each sorted, comma-separated),
                         the number of alerts, their sites (sorted,
                         comma-separated), the Alertmanager that sent it (its
                         external URL), the time it came (seconds since the
                         epoch) and the alerts' descriptions (" | " between)
"""
import http.server
import json
import os
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, code, body=b"", kind="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        name = self.path[len("/hosts/"):] if self.path.startswith("/hosts/") else ""
        if not name or "/" in name or name.startswith("."):
            self.reply(404)
            return
        try:
            with open(os.path.join(DIR, "hosts", name), "rb") as f:
                body = f.read()
        except OSError:
            self.reply(404)
            return
        self.reply(200, body, "text/plain; version=0.0.4")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if not self.path.startswith("/notify/"):
            self.reply(404)
            return
        try:
            message = json.loads(body)
            alerts = message.get("alerts", [])
            servers = sorted({a["labels"].get("server", "") for a in alerts})
            names = sorted({a["labels"].get("alertname", "") for a in alerts})
            sites = sorted({a["labels"].get("site", "") for a in alerts} - {""})
            descriptions = " | ".join(a.get("annotations", {}).get("description", "") for a in alerts)
            fields = [self.path[len("/notify/"):], message.get("status", ""), ",".join(servers), ",".join(names),
                      str(len(alerts)), ",".join(sites), message.get("externalURL", ""), "%.3f" % time.time(),
                      descriptions]
        except (ValueError, KeyError, AttributeError, TypeError):
            fields = [self.path[len("/notify/"):], "unreadable", "", "", "0", "", "", "%.3f" % time.time(), ""]
        line = "\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields) + "\n"
        with open(os.path.join(DIR, "notifications"), "a") as f:
            f.write(line)
        self.reply(200)

    def log_message(self, format, *args):
        pass


if __name__ == "__main__":
    port, DIR = int(sys.argv[1]), sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.serve_forever()
