#!/usr/bin/python3
"""Writes, as OpenMetrics for `promtool tsdb create-blocks-from openmetrics`,
the history of a simulated fleet: every host serves the series of a real
nodeprobe-metrics file (fleet-host.prom), with its own instance, its own unit
names and one of a few servers, scraped once a step. One call writes the
samples with START <= t < END only, so the day goes in pieces of one block
each and no piece is larger than a block.

Beside them it writes what the shipped rules carry from one evaluation to the
next (the time each host was last seen, evaluated once a step), as a
Prometheus that ran the rules through the day would hold it: without it, a
freshly started Prometheus would read only a few samples of that series.

Usage: fleet_history.py TEMPLATE HOSTS START END STEP > piece.om
"""
import re
import sys

# The share of hosts a server has: the first one is used by 40% of the fleet
# (403 of 1,003 in the fleet that the figures were first taken on).
SERVERS = [("https://ci-a.fleet.test", 0.40), ("https://ci-b.fleet.test", 0.25), ("https://ci-c.fleet.test", 0.20),
           ("https://ci-d.fleet.test", 0.10), ("https://ci-e.fleet.test", 0.05)]
PREFIXES = ["build", "deploy", "test", "release"]
SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})? (\S+)$")
UNIT = re.compile(r"\bbe-([12])-runner\.service")


def template_series(path):
    """(name, labels text without braces, value) of each sample of the file."""
    series = []
    with open(path) as f:
        for line in f:
            m = SAMPLE.match(line.strip())
            if m and not line.startswith("#"):
                series.append((m.group(1), (m.group(2) or "{}")[1:-1], m.group(3)))
    return series


def server_of(host, hosts):
    at, edge = host / hosts, 0.0
    for server, share in SERVERS:
        edge += share
        if at < edge:
            return server
    return SERVERS[-1][0]


def main():
    template, hosts, start, end, step = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    series = template_series(template)
    times = [str(t) for t in range((start + step - 1) // step * step, end, step)]
    out = sys.stdout
    by_name = {}
    for name, labels, value in series:
        by_name.setdefault(name, []).append((labels, value))
    for name, members in by_name.items():
        for host in range(hosts):
            instance = 'instance="host-%04d.fleet.test:9100",job="node"' % host
            server = server_of(host, hosts)
            prefix = PREFIXES[host % len(PREFIXES)]
            for labels, value in members:
                labels = UNIT.sub(prefix + r"-\1-runner.service", labels).replace("@SERVER@", server)
                head = "%s{%s%s} " % (name, labels + "," if labels else "", instance)
                if name == "nodeprobe_last_run_timestamp_seconds":
                    # A run every five minutes: the last run's time.
                    out.write("".join("%s%d %s\n" % (head, int(t) // 300 * 300, t) for t in times))
                else:
                    out.write("".join("%s%s %s\n" % (head, value, t) for t in times))
    for host in range(hosts):
        head = 'instance_job:nodeprobe_seen_timestamp_seconds:last1d{instance="host-%04d.fleet.test:9100",job="node"} ' % host
        out.write("".join("%s%s %s\n" % (head, t, t) for t in times))
    out.write("# EOF\n")


if __name__ == "__main__":
    main()
