#!/usr/bin/python3
"""Reads back what a monitoring daemon stored of check_nodeprobe's results and
compares it with what the plugin printed when run directly.

Every source is brought to one shape, a JSON object keyed by host name:
  {"state": 0..3, "first_line": "...", "long_output": ["...", ...],
   "perfdata": [[label, value, unit, warn, crit, min, max], ...]}

  readback.py direct DIR HOST...        the plugin's own output, DIR/HOST.out and DIR/HOST.status
  readback.py nagios STATUS_DAT HOST... the nodeprobe service of each host in Nagios' status.dat
  readback.py icinga2 HOST...           an Icinga 2 API answer for /v1/objects/services on stdin
  readback.py compare DIRECT READBACK [--drifting LABEL]... [--drift-seconds S]

The readers print the object and exit 1 (printing nothing) while a host has no
result yet, so a caller polls them. compare exits 1 and names every field that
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


def read_icinga2(answer):
    readback = {}
    for service in answer["results"]:
        attrs = service["attrs"]
        check = attrs.get("last_check_result")
        if attrs.get("name") != "nodeprobe" or not check:
            continue
        lines = check["output"].splitlines() or [""]
        readback[attrs["host_name"]] = result(int(attrs["state"]), lines[0], lines[1:],
                                              perfdata_of_items(check.get("performance_data") or []))
    return readback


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
    return problems


def main():
    parser = argparse.ArgumentParser()
    modes = parser.add_subparsers(dest="mode", required=True)
    direct = modes.add_parser("direct")
    direct.add_argument("directory")
    nagios = modes.add_parser("nagios")
    nagios.add_argument("status_dat")
    icinga2 = modes.add_parser("icinga2")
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
        readback = read_icinga2(json.load(sys.stdin))
    if any(host not in readback for host in args.hosts):
        return 1
    json.dump({host: readback[host] for host in args.hosts}, sys.stdout, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
