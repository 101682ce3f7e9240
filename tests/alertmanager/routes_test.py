#!/usr/bin/python3
"""Routes every alert of the shipped rules through the shipped Alertmanager
example with amtool, and checks the receiver: critical alerts page ("pager"),
all others become tickets ("tickets").

Usage: routes_test.py AMTOOL ALERTMANAGER_CONFIG RULES...
"""
import subprocess
import sys

import yaml


def alerts(rules_file):
    """(name, labels) of every alert rule, in file order."""
    with open(rules_file, encoding="utf-8") as f:
        groups = yaml.safe_load(f)["groups"]
    return [(rule["alert"], rule.get("labels", {})) for group in groups for rule in group["rules"] if "alert" in rule]


def main(amtool, config, *rules_files):
    failures = 0
    found = [alert for rules_file in rules_files for alert in alerts(rules_file)]
    if not found:
        print(f"no alert rules in {' '.join(rules_files)}")
        return 1
    for name, labels in found:
        severity = labels.get("severity", "")
        expected = "pager" if severity == "critical" else "tickets"
        # The labels an alert of the rule carries as Alertmanager sees it.
        sample = {"alertname": name, "job": "node", "server": "https://ci.example.net", "instance": "h1", **labels}
        if severity == "critical":
            del sample["instance"]
        command = [amtool, "config", "routes", "test", f"--config.file={config}", f"--verify.receivers={expected}"]
        command += [f"{key}={value}" for key, value in sample.items()]
        run = subprocess.run(command, capture_output=True, text=True, check=False)
        status = "ok" if run.returncode == 0 else "FAILED"
        print(f"{status}: {name} ({severity}) -> {run.stdout.strip()} (expected {expected})")
        if run.returncode != 0:
            failures += 1
            print(run.stderr, end="")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
