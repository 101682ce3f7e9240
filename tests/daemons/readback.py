#!/usr/bin/python3
"""Reads back what a monitoring daemon stored of check_nodeprobe's results and
compares it with what the plugin printed when run directly.

Every source is brought to one shape, a JSON object keyed by host name:
  {"state": 0..3, "first_line": "...", "long_output": ["...", ...],
   "perfdata": [[label, value, unit, warn, crit, min, max], ...]}

  readback.py direct DIR HOST...        the plugin's own output, DIR/HOST.out and DIR/HOST.status
  readback.py nagios STATUS_DAT HOST... the nodeprobe service of each host in Nagios' status.dat
  readback.py icinga2 PARSED HOST...    an Icinga 2 API answer for /v1/objects/services on stdin, and
                                        in PARSED the console's answer with Icinga 2's own parse of
                                        each host's stored performance data
  readback.py compare DIRECT READBACK [--drifting LABEL]... [--drift-seconds S]

The readers print the object and exit 1 (printing nothing) while a host has no
result yet, so a caller polls them. Icinga 2's own parse of the performance
data is kept as "daemon_parsed" and compared too: labels, values and units
(in its names), and thresholds as it keeps them (numbers only). compare exits 1 and names every field that
differs; a drifting label (the report's age, which grows between two runs of
the plugin) may differ in value only, by at most S seconds.
"""
import argparse
import json
import re
import sys

# label=value[unit];[warn];[crit];[min];[max], the label quoted with ' when it
# holds a space.
PERFDATA_ITEM = re.compile(r"""('(?:[^']|'')+'|[^'= ][^= ]*)=(-?[0-9.]+)([^;0-9 ]*)((?:;[^; ]*){0,4})""")


def parse_perfdata(text):
    items = []
    pos = 0
    text = text.strip()
    while pos < len(text):
        match = PERFDATA_ITEM.match(text, pos)
        if not match:
            raise ValueError("unparsable performance data at %r" % text[pos:])
        label, value, unit, rest = match.groups()
        thresholds = (rest.split(";")[1:] + ["", "", "", ""])[:4]
        items.append([label, value, unit] + thresholds)
        pos = match.end()
        while pos < len(text) and text[pos] == " ":
            pos += 1
    return items


def perfdata_of_items(items):
    """Icinga 2 stores the items one by one, already split."""
    parsed = []
    for item in items:
        one = parse_perfdata(item)
        if len(one) != 1:
            raise ValueError("stored item %r is not one performance datum" % item)
        parsed += one
    return parsed


def result(state, first_line, long_output, perfdata):
    return {"state": state, "first_line": first_line.rstrip(), "long_output": long_output, "perfdata": perfdata}


def read_direct(directory, hosts):
    readback = {}
    for host in hosts:
        with open("%s/%s.out" % (directory, host), encoding="utf-8") as out:
            lines = out.read().splitlines()
        with open("%s/%s.status" % (directory, host), encoding="utf-8") as status:
            state = int(status.read())
        first, _, perfdata = lines[0].partition("|")
        readback[host] = result(state, first, lines[1:], parse_perfdata(perfdata))
    return readback


def unescape_status_dat(value):
    """Nagios writes a newline as \\n and a backslash as \\\\ in status.dat."""
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def read_nagios(path):
    with open(path, encoding="utf-8", errors="replace") as status:
        text = status.read()
    readback = {}
    for block in re.findall(r"^servicestatus \{\n(.*?)\n\t\}", text, re.S | re.M):
        fields = dict(line.strip().split("=", 1) for line in block.splitlines() if "=" in line)
        if fields.get("service_description") != "nodeprobe" or fields.get("has_been_checked") != "1":
            continue
        long_output = unescape_status_dat(fields.get("long_plugin_output", ""))
        readback[fields["host_name"]] = result(int(fields["current_state"]), fields["plugin_output"],
                                               long_output.splitlines(),
                                               parse_perfdata(fields.get("performance_data", "")))
    return readback


def read_icinga2(answer, parsed):
    """answer: the services as the API lists them; parsed: per host, Icinga 2's
    own parse (parse_performance_data) of each stored item."""
    readback = {}
    for service in answer["results"]:
        attrs = service["attrs"]
        check = attrs.get("last_check_result")
        host = attrs["host_name"]
        if attrs.get("name") != "nodeprobe" or not check or host not in parsed:
            continue
        lines = check["output"].splitlines() or [""]
        readback[host] = result(int(attrs["state"]), lines[0], lines[1:],
                                perfdata_of_items(check.get("performance_data") or []))
        readback[host]["daemon_parsed"] = parsed[host]
    return readback


# The unit names Icinga 2 gives the units the plugin uses.
ICINGA2_UNITS = {"": "", "s": "seconds"}
THRESHOLDS = ("warn", "crit", "min", "max")


def number_or_none(text):
    """A threshold as Icinga 2 2.13 parses it: a plain number, or none at all
    for an empty one or a range such as 14: (it keeps no ranges)."""
    try:
        return float(text)
    except ValueError:
        return None


def compare_daemon_parse(host, expected, parsed, drifting, drift_seconds):
    problems = []
    if [p["label"] for p in parsed] != [item[0] for item in expected]:
        return ["%s: the daemon parsed labels %r, the plugin printed %r" %
                (host, [p["label"] for p in parsed], [item[0] for item in expected])]
    for one, want in zip(parsed, expected):
        label, value, unit = want[:3]
        tolerance = drift_seconds if label in drifting else 0.0
        if one["value"] is None or abs(float(one["value"]) - float(value)) > tolerance:
            problems.append("%s: the daemon parsed %s's value as %r, the plugin printed %s" %
                            (host, label, one["value"], value))
        if ICINGA2_UNITS.get(unit, "?") != one["unit"]:
            problems.append("%s: the daemon parsed %s's unit as %r, the plugin printed %r" %
                            (host, label, one["unit"], unit))
        for name, text in zip(THRESHOLDS, want[3:]):
            if number_or_none(text) != one[name]:
                problems.append("%s: the daemon parsed %s's %s as %r, the plugin printed %r" %
                                (host, label, name, one[name], text))
    return problems


def compare(direct, readback, drifting, drift_seconds):
    problems = []
    for host, expected in sorted(direct.items()):
        stored = readback.get(host)
        if stored is None:
            problems.append("%s: no result stored" % host)
            continue
        for field in ("state", "first_line", "long_output"):
            if stored[field] != expected[field]:
                problems.append("%s: %s is %r, the plugin printed %r" % (host, field, stored[field], expected[field]))
        if [item[0] for item in stored["perfdata"]] != [item[0] for item in expected["perfdata"]]:
            problems.append("%s: performance data labels %r, the plugin printed %r" %
                            (host, [i[0] for i in stored["perfdata"]], [i[0] for i in expected["perfdata"]]))
            continue
        for got, want in zip(stored["perfdata"], expected["perfdata"]):
            if got[0] in drifting:
                same_rest = got[2:] == want[2:]
                close = abs(float(got[1]) - float(want[1])) <= drift_seconds
                if same_rest and close:
                    continue
            if got != want:
                problems.append("%s: performance datum %r, the plugin printed %r" % (host, got, want))
        if "daemon_parsed" in stored:
            problems += compare_daemon_parse(host, expected["perfdata"], stored["daemon_parsed"], drifting,
                                             drift_seconds)
    return problems


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    direct = modes.add_parser("direct")
    direct.add_argument("directory")
    nagios = modes.add_parser("nagios")
    nagios.add_argument("status_dat")
    icinga2 = modes.add_parser("icinga2")
    icinga2.add_argument("parsed")
    for reader in (direct, nagios, icinga2):
        reader.add_argument("hosts", nargs="+")
    comparison = modes.add_parser("compare")
    comparison.add_argument("direct")
    comparison.add_argument("readback")
    comparison.add_argument("--drifting", action="append", default=[])
    comparison.add_argument("--drift-seconds", type=float, default=0.0)
    args = parser.parse_args()

    if args.mode == "compare":
        with open(args.direct, encoding="utf-8") as f:
            expected = json.load(f)
        with open(args.readback, encoding="utf-8") as f:
            stored = json.load(f)
        for host, one in sorted(stored.items()):
            perfdata = " ".join("%s=%s%s" % tuple(item[:3]) for item in one["perfdata"])
            print("%-8s state %d | %s | %s" % (host, one["state"], one["first_line"], perfdata))
        problems = compare(expected, stored, args.drifting, args.drift_seconds)
        for problem in problems:
            print("MISMATCH: " + problem)
        return 1 if problems else 0

    if args.mode == "direct":
        readback = read_direct(args.directory, args.hosts)
    elif args.mode == "nagios":
        readback = read_nagios(args.status_dat)
    else:
        with open(args.parsed, encoding="utf-8") as f:
            answer = json.load(f)["results"][0]
        if answer.get("code") != 200:
            raise SystemExit("the console answered %r" % answer)
        readback = read_icinga2(json.load(sys.stdin), answer["result"])
    if any(host not in readback for host in args.hosts):
        return 1
    json.dump({host: readback[host] for host in args.hosts}, sys.stdout, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
