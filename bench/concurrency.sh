#!/usr/bin/env bash
# The probes at once of nodeprobe-metrics, on a fixture host in a private
# mount namespace (run it through run.sh, or as root with unshare --mount).
# Three hosts: one running runner whose server accepts and never answers (the
# time of one such probe); 32 running runners sharing such a server; 32
# running runners sharing a healthy server. Prints the wall times, the ratio
# of 32 hanging probes to one, nodeprobe-metrics against nodeprobe (whose
# probes run one after another) on the healthy host, and the peak resident
# memory of each. Usage: concurrency.sh NODEPROBE NODEPROBE_METRICS; with
# BENCH_BASELINE_METRICS naming an earlier build of nodeprobe-metrics, that one
# is timed beside them on the healthy host.
set -euo pipefail
nodeprobe=$1 metrics=$2
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_RUNS:-5} hang_runs=${BENCH_HANG_RUNS:-2}
# shellcheck source=fixture.sh
. "$here/fixture.sh"
mkdir -p "$work"/{units,root,bin,state,textfile}
start_server silent --silent
silent_port=$port
start_server healthy
healthy_port=$port

runner_names 32
mount_fixture_host
running_runner_programs

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'; }
run_metrics() { "$metrics" --textfile-dir "$work/textfile"; }

host 1 "$silent_port"
one=$(median_of "$hang_runs" run_metrics)
one_rss=$(peak "$metrics" --textfile-dir "$work/textfile")
host 32 "$silent_port"
many=$(median_of "$hang_runs" run_metrics)
many_rss=$(peak "$metrics" --textfile-dir "$work/textfile")
grep -c 'reason="timeout"' "$work/textfile/nodeprobe.prom" | grep -qx 32 ||
  { echo "not every probe of the hanging host timed out" >&2; exit 1; }
echo "== servers that never answer ($hang_runs runs each)"
echo "  1 runner:   $one ms, peak memory $one_rss KiB"
echo "  32 runners: $many ms, peak memory $many_rss KiB"
awk -v a="$many" -v b="$one" 'BEGIN {printf "  32 runners / 1 runner: %.2f\n", a / b}'

host 32 "$healthy_port"
if grep -q 'not ok' <("$nodeprobe"); then echo "the healthy server was not reached" >&2; exit 1; fi
echo "== 32 runners, healthy server ($runs runs after 2 warm-up, alternating)"
baseline=()
[ -z "${BENCH_BASELINE_METRICS:-}" ] || baseline=("baseline=$BENCH_BASELINE_METRICS --textfile-dir $work/textfile")
"$here/measure.py" "$runs" 2 "metrics=$metrics --textfile-dir $work/textfile" "nodeprobe=$nodeprobe" "${baseline[@]}"
echo "  nodeprobe-metrics peak memory: $(peak "$metrics" --textfile-dir "$work/textfile") KiB"
echo "  nodeprobe peak memory: $(peak "$nodeprobe") KiB"
