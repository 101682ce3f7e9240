#!/usr/bin/python3
"""What one evaluation round of an alert rules file costs on a loaded
Prometheus (see rules.sh): each group's evaluation time as Prometheus reports
it (prometheus_rule_group_last_duration_seconds, after a few rounds), and the
samples each rule's expression reads at one instant once those rounds are
done, so that the recording rules' series are there (the query statistics of
/api/v1/query with stats=all: totalQueryableSamples).

Usage: rules_cost.py PROMETHEUS_URL LABEL RULES_FILE...
Prints one table; its last line is the total for the round.
"""
import json
import re
import sys
import time
import urllib.parse
import urllib.request

ROUNDS = 3  # evaluations of every group before its time is read
DEADLINE = 300  # seconds


def get(url):
    with urllib.request.urlopen(url, timeout=60) as answer:
        return answer.read().decode()


def group_metrics(base):
    """{group name: {metric: value}} of the rule group metrics."""
    out = {}
    line = re.compile(r'^(prometheus_rule_group_\w+)\{rule_group="[^"]*;([^"]*)"\} (\S+)$')
    for text in get(base + "/metrics").splitlines():
        m = line.match(text)
        if m:
            out.setdefault(m.group(2), {})[m.group(1)] = float(m.group(3))
    return out


def wait_for_rounds(base, groups):
    end = time.time() + DEADLINE
    while time.time() < end:
        seen = group_metrics(base)
        if all(seen.get(g, {}).get("prometheus_rule_group_iterations_total", 0) >= ROUNDS for g in groups):
            return seen
        time.sleep(2)
    sys.exit("rules_cost.py: the groups did not evaluate %d times in %d s" % (ROUNDS, DEADLINE))


def samples_read(base, expr, at):
    query = urllib.parse.urlencode({"query": expr, "time": at, "stats": "all"})
    answer = json.loads(get(base + "/api/v1/query?" + query))
    if answer.get("status") != "success":
        sys.exit("rules_cost.py: %s: %s" % (expr, answer.get("error")))
    return int(answer["data"]["stats"]["samples"]["totalQueryableSamples"]), len(answer["data"]["result"])


def main():
    import yaml

    base, label, rules_files = sys.argv[1], sys.argv[2], sys.argv[3:]
    groups = []
    for rules_file in rules_files:
        with open(rules_file) as f:
            groups += yaml.safe_load(f)["groups"]
    seen = wait_for_rounds(base, [g["name"] for g in groups])
    at = "%.3f" % time.time()
    total = 0
    print(label)
    print("%-22s %-62s %12s %8s" % ("group", "rule", "samples", "results"))
    for group in groups:
        for rule in group["rules"]:
            name = rule.get("alert") or rule.get("record")
            samples, results = samples_read(base, rule["expr"], at)
            total += samples
            print("%-22s %-62s %12d %8d" % (group["name"], name, samples, results))
        duration = seen[group["name"]].get("prometheus_rule_group_last_duration_seconds", float("nan"))
        print("%-22s %-62s %12s   evaluation %.4f s" % (group["name"], "(the group)", "", duration))
    print("%-22s %-62s %12d" % ("total", "one evaluation round", total))


if __name__ == "__main__":
    main()
