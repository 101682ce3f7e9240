#!/usr/bin/env bash
# The memory and threads of nodeprobe-metrics' probes at once, on a fixture
# host in a private mount namespace (run it through run.sh, or as root with
# unshare --mount): 8, 40 and 100 running runners whose servers accept and
# never answer, so that every probe waits its full 30 seconds and as many
# run at once as may. For each it prints the most that /proc/PID/status
# showed while the run went on: peak virtual memory (VmPeak), peak resident
# memory (VmHWM) and threads; beside it nodeprobe's, whose probes run one
# after another, so that its peak is reached within its first probes: it is
# stopped after two of them. Usage: memory.sh NODEPROBE NODEPROBE_METRICS;
# with BENCH_BASELINE_METRICS naming an earlier build of nodeprobe-metrics,
# that one is measured beside it.
set -euo pipefail
nodeprobe=$1 metrics=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=fixture.sh
. "$here/fixture.sh"
mkdir -p "$work"/{units,root,bin,textfile}
start_server silent --silent
runner_names 100
mount_fixture_host
running_runner_programs

most_seen() { # SECONDS COMMAND...: "VmPeak VmHWM Threads" (KiB, KiB, count), the most seen while it ran; stopped after SECONDS (0: never)
  local limit=$1; shift
  "$@" >/dev/null 2>&1 &
  local pid=$! most="0 0 0" seen start=$SECONDS
  while kill -0 "$pid" 2>/dev/null; do
    seen=$(awk '/^VmPeak:/ {p = $2} /^VmHWM:/ {h = $2} /^Threads:/ {t = $2} END {print p + 0, h + 0, t + 0}' \
      "/proc/$pid/status" 2>/dev/null) || seen="0 0 0"
    most=$(awk -v a="$most" -v b="$seen" \
      'BEGIN {split(a, x); split(b, y); for (i = 1; i <= 3; i++) printf "%d ", (y[i] > x[i] ? y[i] : x[i])}')
    if [ "$limit" -gt 0 ] && [ $((SECONDS - start)) -ge "$limit" ]; then kill "$pid" 2>/dev/null || true; fi
    sleep 0.1
  done
  wait "$pid" || true
  echo "$most"
}
show() { # LABEL "VmPeak VmHWM Threads"
  awk -v label="$1" -v m="$2" 'BEGIN {split(m, x)
    printf "  %-30s VmPeak %7.1f MiB   VmHWM %5.1f MiB   threads %3d\n", label, x[1] / 1024, x[2] / 1024, x[3]}'
}

echo "== memory and threads, runners whose server never answers"
for count in 8 40 100; do
  host "$count" "$port"
  show "$count runners, nodeprobe-metrics" "$(most_seen 0 "$metrics" --textfile-dir "$work/textfile")"
  grep -c 'reason="timeout"' "$work/textfile/nodeprobe.prom" | grep -qx "$count" ||
    { echo "not every probe of the hanging host timed out" >&2; exit 1; }
  [ -z "${BENCH_BASELINE_METRICS:-}" ] ||
    show "$count runners, before" "$(most_seen 0 "$BENCH_BASELINE_METRICS" --textfile-dir "$work/textfile")"
done
host 8 "$port"
show "8 runners, nodeprobe (65 s)" "$(most_seen 65 "$nodeprobe")"
