#!/usr/bin/python3
"""Writes a shipped Prometheus example (packaging/prometheus-*.yml) as the
fleet test runs it: everything the example says, but for what the test must
set, given as JSON:

  interval        the scrape and evaluation interval (and the scrape timeout)
  external_labels the server's external labels, in place of the example's
  rule_files      the rule files, in place of the example's
  alertmanagers   the Alertmanager peers, host:port, in place of the example's
  static_configs  the targets of the example's first scrape job
  relabel_configs added to that job's

Usage: prometheus_config.py EXAMPLE OUTPUT JSON
"""
import json
import sys

import yaml


def main(example, output, spec_text):
    with open(example, encoding="utf-8") as f:
        config = yaml.safe_load(f)
    spec = json.loads(spec_text)
    config["global"].update(scrape_interval=spec["interval"], evaluation_interval=spec["interval"],
                            scrape_timeout=spec["interval"], external_labels=spec["external_labels"])
    config["rule_files"] = spec["rule_files"]
    config["alerting"]["alertmanagers"] = [{"static_configs": [{"targets": spec["alertmanagers"]}]}]
    job = config["scrape_configs"][0]
    job["static_configs"] = spec["static_configs"]
    job["relabel_configs"] = job.get("relabel_configs", []) + spec.get("relabel_configs", [])
    with open(output, "w", encoding="utf-8") as f:
        yaml.safe_dump(config, f, sort_keys=False)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
