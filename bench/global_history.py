#!/usr/bin/python3
"""Writes, as OpenMetrics for `promtool tsdb create-blocks-from openmetrics`,
what a global Prometheus federates from the shards of a simulated fleet:
the series that nodeprobe-alerts.yml records on each shard, from both
replicas of every shard, with the shard's external labels (shard and
replica) and the instance of each replica. The fleet is that of
fleet_history.py (every host serves fleet-host.prom, with one of its
servers), healthy, its hosts dealt out to the shards in turn and to four
sites (a target label) in turn, so that each shard records every server and
site. One call writes the samples with START <= t < END only.

Usage: global_history.py TEMPLATE HOSTS SHARDS START END STEP > piece.om
"""
import collections
import sys

from fleet_history import server_of, template_series

SITES = 4


def shard_series(template, hosts, shards):
    """{(name, labels): value} that one replica of each shard records, the
    replica left out of the labels."""
    expiry = next(value for name, _, value in template if name == "nodeprobe_runner_server_certificate_expiry_timestamp_seconds")
    runners = sum(1 for name, _, _ in template if name == "nodeprobe_runner_server_reachable")
    by_site = collections.Counter()
    by_server = collections.Counter()
    by_shard = collections.Counter()
    for host in range(hosts):
        shard, site, server = host % shards, "site-%d" % (host // shards % SITES), server_of(host, hosts)
        by_site[(shard, server, site)] += 1
        by_server[(shard, server)] += 1
        by_shard[shard] += 1
    out = {}
    for (shard, server, site), n in by_site.items():
        labels = 'job="node",server="%s",site="%s",shard="%d"' % (server, site, shard)
        out[("job_server_site:nodeprobe_runner_server_probes:count", labels)] = runners * n
        for name in ("unreachable", "unreachable_hosts", "errors", "errors_hosts"):
            out[("job_server_site:nodeprobe_runner_server_%s:count" % name, labels)] = 0
    for (shard, server), n in by_server.items():
        labels = 'job="node",server="%s",shard="%d"' % (server, shard)
        out[("job_server:nodeprobe_runner_server_reachable:avg", labels)] = 1
        out[("job_server:nodeprobe_runner_server_reachable:count", labels)] = runners * n
        out[("job_server:nodeprobe_runner_server_certificate_expiry_timestamp_seconds:min", labels)] = expiry
    for shard, n in by_shard.items():
        out[("job_version:nodeprobe_build_info:count", 'job="node",version="0.1.0",shard="%d"' % shard)] = n
    return out


def main():
    template, hosts, shards = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    start, end, step = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    times = [str(t) for t in range((start + step - 1) // step * step, end, step)]
    series = shard_series(template_series(template), hosts, shards)
    out = sys.stdout
    for name in sorted({name for name, _ in series}):
        for (n, labels), value in series.items():
            if n != name:
                continue
            shard = labels.rsplit('shard="', 1)[1].rstrip('"')
            for replica in "ab":
                head = '%s{%s,replica="%s",instance="prometheus-%s%s.fleet.test:9090"} ' % (name, labels, replica, shard, replica)
                out.write("".join("%s%s %s\n" % (head, value, t) for t in times))
    out.write("# EOF\n")


if __name__ == "__main__":
    main()
