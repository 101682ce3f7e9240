#!/usr/bin/python3
"""Prints a report too long for the plugin to show whole: 300 failed units
whose names hold a ';', a '|' and shell metacharacters, and a running one
whose server label holds them too. The times are left as placeholders, as in
the other reports."""
import json
import sys

NAME = "runner-%03d;a|b $(id) `id` 'q' \"d\" <in> &bg.service"

units = [{"unit": NAME % i, "status": "not-running", "state": "failed", "restarts": 2} for i in range(300)]
units.append({
    "unit": "runner-ok.service", "status": "running", "state": "running", "restarts": 0,
    "active_since": "@DAY_AGO@", "configured": True,
    "probe": {"server": "https://a;b|c.example.net:443", "address": "https://a;b|c.example.net/x;y|z",
              "reachable": False, "reason": "connect", "detail": "refused", "requests": 1,
              "duration_seconds": 0.02, "phase_seconds": {"resolve": 0.01, "connect": 0.01}},
})
json.dump({"schema_version": 1, "version": "1.0.0", "host": "runner-host-crowded", "started_at": "@STARTED_AT@",
           "ended_at": "@ENDED_AT@", "duration_seconds": 9.5, "exit_status": 0, "disk": {"ok": True},
           "listing": {"ok": True}, "units": units}, sys.stdout, indent=1)
