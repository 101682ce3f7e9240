#!/usr/bin/python3
"""Checks the alert rules against their runbooks.

Every alert has a severity (warning or critical), a summary, a description and
a runbook_url that is the runbook base and "#" and its name in lower case; a
summary names no label beyond those Alertmanager groups by (job, server), and
the rules of one name share one summary. The runbook sections, in the manual
page (the ".SS" headings under ".SH ALERTS") and in the README (the "####"
headings under "### Alert rules"), are exactly the alerts' names, each with
its meaning, impact, diagnosis and mending. The Alertmanager configuration
that the README shows is the shipped example's, and so are the Prometheus
configurations it shows (PROMETHEUS_CONFIGS, comma-separated).

Usage: alert_docs_test.py MANUAL_PAGE README RUNBOOK_BASE ALERTMANAGER_CONFIG PROMETHEUS_CONFIGS RULES...
"""
import re
import sys

import yaml

PARTS = ("Meaning", "Impact", "Diagnosis", "Mending")
GROUPED_BY = {"job", "server"}


def alert_rules(path):
    with open(path, encoding="utf-8") as f:
        groups = yaml.safe_load(f)["groups"]
    return [rule for group in groups for rule in group["rules"] if "alert" in rule]


def rule_problems(rules, base):
    problems = []
    summaries = {}
    for rule in rules:
        name = rule["alert"]
        annotations = rule.get("annotations", {})
        severity = rule.get("labels", {}).get("severity")
        if severity not in ("warning", "critical"):
            problems.append(f"{name}: severity is {severity!r}")
        for key in ("summary", "description", "runbook_url"):
            if not annotations.get(key, "").strip():
                problems.append(f"{name}: no {key}")
        if annotations.get("runbook_url") != f"{base}#{name.lower()}":
            problems.append(f"{name}: runbook_url is {annotations.get('runbook_url')!r}")
        summary = annotations.get("summary", "")
        extra = set(re.findall(r"\$labels\.(\w+)", summary)) - GROUPED_BY
        if extra or "$value" in summary:
            problems.append(f"{name}: the summary varies within a group: {summary!r}")
        if summaries.setdefault(name, summary) != summary:
            problems.append(f"{name}: rules of the same name have different summaries")
    return problems


def sections(lines, start, end, heading):
    """{name: text} of the sections under the line start, up to a line that
    matches end; heading is a pattern whose group 1 is the section's name."""
    found, current, inside = {}, None, False
    for line in lines:
        if inside and end.match(line):
            break
        if start.match(line):
            inside = True
            continue
        if not inside:
            continue
        match = heading.match(line)
        if match:
            current = match.group(1).strip()
            found[current] = ""
        elif current:
            found[current] += line + "\n"
    return found


def runbook_problems(where, found, names, part_pattern):
    problems = []
    if set(found) != names:
        problems.append(f"{where}: sections {sorted(found)} are not the alerts {sorted(names)}")
    for name, text in found.items():
        for part in PARTS:
            if not re.search(part_pattern.format(part), text, re.MULTILINE):
                problems.append(f"{where}: {name} lacks its {part}")
    return problems


def shown_config_problems(readme_text, config_path, first_key):
    """The README's yaml blocks whose first key is first_key against the
    file: one of them must be it."""
    blocks = re.findall(r"^```yaml\n(.*?)^```$", readme_text, re.MULTILINE | re.DOTALL)
    shown = [yaml.safe_load(b) for b in blocks if re.match(r"(#.*\n)*%s:" % first_key, b)]
    with open(config_path, encoding="utf-8") as f:
        shipped = yaml.safe_load(f)
    if shipped not in shown:
        return [f"README: {config_path} is not among the {len(shown)} configurations shown that begin with {first_key}"]
    return []


def main(manual_path, readme_path, base, config_path, prometheus_paths, *rules_paths):
    rules = [rule for path in rules_paths for rule in alert_rules(path)]
    if not rules:
        return f"no alert rules in {' '.join(rules_paths)}"
    names = {rule["alert"] for rule in rules}
    problems = rule_problems(rules, base)
    with open(manual_path, encoding="utf-8") as f:
        manual = sections(f.read().splitlines(), re.compile(r"\.SH ALERTS$"), re.compile(r"\.SH "),
                          re.compile(r"\.SS (.+)$"))
    problems += runbook_problems("manual page", manual, names, r"^\.B {}$")
    with open(readme_path, encoding="utf-8") as f:
        readme_text = f.read()
    readme = sections(readme_text.splitlines(), re.compile(r"### Alert rules$"), re.compile(r"#{2,3} "),
                      re.compile(r"#### (.+)$"))
    problems += runbook_problems("README", readme, names, r"^\*\*{}\*\*")
    problems += shown_config_problems(readme_text, config_path, "route")
    for path in prometheus_paths.split(","):
        problems += shown_config_problems(readme_text, path, "global")
    for problem in problems:
        print(problem)
    print(f"{len(names)} alerts, {len(rules)} alert rules checked")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
