#!/usr/bin/env bash
# check_nodeprobe on the report of a host with 100 runner units, start to
# exit, beside programs that only start and exit: /bin/true (C, libc only)
# and an empty C++ program built with the same compiler (the C++ runtime
# loaded too), timed with hyperfine without a shell.
# Usage: plugin.sh PLUGIN
set -euo pipefail
plugin=$1
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_PLUGIN_RUNS:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 100 units: 80 running (60 reached over https with a certificate, 10
# answering 502, 10 unreachable), 10 stopped, 5 activating, 5 masked; all
# times relative to now, so that the report is fresh.
/usr/bin/python3 - "$work/report.json" <<'EOS'
import datetime, json, sys
now = datetime.datetime.now(datetime.timezone.utc)
at = lambda seconds: (now + datetime.timedelta(seconds=seconds)).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
units = []
for n in range(100):
    name = f"runner-be-r{n:03}.service"
    if n < 80:
        unit = {"unit": name, "status": "running", "state": "running", "restarts": n % 3,
                "active_since": at(-86400), "configured": True}
        server = f"https://ci{n % 7}.bench.test:443"
        probe = {"server": server, "address": server + "/api/v2/runner/storage/latest?os=linux&arch=amd64",
                 "reachable": n < 70, "requests": 1, "duration_seconds": 0.05,
                 "phase_seconds": {"resolve": 0.001, "connect": 0.002, "tls": 0.02, "request": 0.01}}
        if n < 70:
            probe.update(http_status=502 if n >= 60 else 200, http_version=2)
            probe["certificate"] = {"expires_at": at(40 * 86400), "verified": True, "subject": "CN=ci",
                                    "issuer": "CN=bench-root", "serial": "0A1B"}
        else:
            probe.update(reason="connect", detail="refused")
        unit["probe"] = probe
    elif n < 90:
        unit = {"unit": name, "status": "not-running", "state": "inactive", "restarts": 0}
    elif n < 95:
        unit = {"unit": name, "status": "unknown", "state": "activating", "restarts": 0}
    else:
        unit = {"unit": name, "status": "unknown", "state": "masked"}
    units.append(unit)
report = {"schema_version": 1, "version": "bench", "host": "bench", "started_at": at(-2), "ended_at": at(-1),
          "duration_seconds": 1.0, "exit_status": 0, "disk": {"ok": True}, "listing": {"ok": True}, "units": units}
json.dump(report, open(sys.argv[1], "w"), indent=2)
EOS
printf 'int main() { return 0; }\n' >"$work/empty.cc"
g++ -O2 -o "$work/empty" "$work/empty.cc"

status=0
"$plugin" --report "$work/report.json" >"$work/out.txt" || status=$?
((status == 2)) || { echo "the plugin ended with status $status:" >&2; cat "$work/out.txt" >&2; exit 1; }
echo "== check_nodeprobe on a report of 100 units ($(stat -c %s "$work/report.json") bytes; output $(wc -c <"$work/out.txt") bytes)"
# -i: the plugin's exit status is CRITICAL (2) on this host, on purpose.
hyperfine -N --warmup 50 --runs "$runs" --style none --export-json "$work/times.json" \
  -n plugin "$plugin --report $work/report.json" -n true /bin/true -n empty-c++ "$work/empty" \
  -i >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
/usr/bin/python3 - "$work/times.json" <<'EOS'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in results.items():
    print(f"  {name:<10} median {r['median'] * 1000:6.2f} ms   mean {r['mean'] * 1000:6.2f} ms"
          f"   min {r['min'] * 1000:6.2f} ms")
plugin = results["plugin"]["median"]
for name in ("true", "empty-c++"):
    print(f"  plugin - {name}: {(plugin - results[name]['median']) * 1000:.2f} ms")
EOS
rss=$({ /usr/bin/time -v "$plugin" --report "$work/report.json" 2>&1 >/dev/null || true; } |
  sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "  plugin peak resident memory: $rss KiB"
# Instructions, steadier than times on a busy machine.
for name in plugin empty-c++; do
  if [ "$name" = plugin ]; then command=("$plugin" --report "$work/report.json"); else command=("$work/empty"); fi
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "${command[@]}" >/dev/null 2>"$work/callgrind.log" || true
  echo "  $name instructions (callgrind): $(sed -n 's/.*Collected : //p' "$work/callgrind.log")"
done
