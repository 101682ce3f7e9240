#!/usr/bin/env bash
# The cost per listed unit of both commands, on fixture hosts of 10 to 500
# running runners in a private mount namespace (run it through run.sh, or as
# root with unshare --mount): each runner has a configuration file whose
# server is one healthy loopback server, and a stand-in systemctl answers
# `status` and `show` (one unit or several, a blank line between their
# answers) from the shell, so that a unit costs what the commands' own
# processes cost, not the service manager's bus. Prints, for each host, the
# median wall time of nodeprobe and nodeprobe-metrics and their time per
# unit, then the cost per unit between the smallest and the largest host (the
# slope: what one more unit adds) and nodeprobe-metrics' slope over
# nodeprobe's. Usage: units.sh NODEPROBE NODEPROBE_METRICS; with
# BENCH_BASELINE_METRICS naming an earlier build of nodeprobe-metrics, that
# one is timed beside them. BENCH_UNITS lists the host sizes, BENCH_RUNS the
# runs of each.
set -euo pipefail
nodeprobe=$1 metrics=$2
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_RUNS:-5}
sizes=(${BENCH_UNITS:-10 50 100 250 500})
# shellcheck source=fixture.sh
. "$here/fixture.sh"
mkdir -p "$work"/{units,root,bin,textfile}
start_server healthy
healthy_port=$port
echo "127.0.0.1 localhost" > "$work/hosts"
echo "127.0.0.1 runners.bench.test" >> "$work/hosts"
mount_fixture_host

# Every listed unit runs; show answers for each name given, in order.
cat > "$work/bin/systemctl" <<'EOS'
#!/bin/sh
if [ "$1" = show ]; then
  shift 3
  [ "$1" = -- ] && shift
  between=''
  for unit; do
    printf '%sLoadState=loaded\nActiveState=active\nSubState=running\nNRestarts=0\nActiveEnterTimestamp=@1765000000\n' "$between"
    between='
'
  done
  exit 0
fi
printf '* %s - runner\n     Active: active (running) since Mon 2026-12-14 10:00:00 UTC; 1 day ago\n' "$2"
EOS
chmod +x "$work/bin/systemctl"
printf '#!/bin/sh\necho "Filesystem Size Used Avail Use%% Mounted on"\n' > "$work/bin/df"
chmod +x "$work/bin/df"
export PATH=$work/bin:/usr/bin:/bin

host() { # COUNT: COUNT running runners, each with a configuration file
  rm -rf "$work/units"/* "$work/root"/*
  for n in $(seq "$1"); do
    printf '[Service]\nExecStart=/bin/sleep infinity\n' > "$work/units/runner-be-r$n.service"
    mkdir -p "$work/root/telmora/be-r$n/runner/config"
    printf 'url: http://runners.bench.test:%s\n' "$healthy_port" > "$work/root/telmora/be-r$n/runner/config/config.yml"
  done
}
median_ms() { # COMMAND...: the median wall time of $runs runs, in ms, after one warm-up
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s%N)
    echo $(((end - start) / 1000000))
  done | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'
}
run_metrics() { "$metrics" --textfile-dir "$work/textfile"; }
run_baseline() { "$BENCH_BASELINE_METRICS" --textfile-dir "$work/textfile"; }

names=(nodeprobe metrics)
[ -z "${BENCH_BASELINE_METRICS:-}" ] || names+=(baseline)
declare -A ms
echo "== cost per unit: running runners with a healthy server ($runs runs each, medians)"
printf '  %-6s' units
for name in "${names[@]}"; do printf ' %18s' "$name ms (per unit)"; done
echo
for size in "${sizes[@]}"; do
  host "$size"
  if grep -q 'not ok' <("$nodeprobe"); then echo "the healthy server was not reached" >&2; exit 1; fi
  if [ "$(run_metrics)" != "$("$nodeprobe")" ]; then echo "the reports differ at $size units" >&2; exit 1; fi
  ms[nodeprobe,$size]=$(median_ms "$nodeprobe")
  ms[metrics,$size]=$(median_ms run_metrics)
  [ -z "${BENCH_BASELINE_METRICS:-}" ] || ms[baseline,$size]=$(median_ms run_baseline)
  printf '  %-6s' "$size"
  for name in "${names[@]}"; do
    awk -v t="${ms[$name,$size]}" -v n="$size" 'BEGIN {printf " %9d (%5.2f)  ", t, t / n}'
  done
  echo
done
first=${sizes[0]} last=${sizes[-1]}
slope() { awk -v a="${ms[$1,$first]}" -v b="${ms[$1,$last]}" -v n="$((last - first))" 'BEGIN {printf "%.2f", (b - a) / n}'; }
for name in "${names[@]}"; do echo "  $name: $(slope "$name") ms per unit from $first to $last units"; done
awk -v m="$(slope metrics)" -v p="$(slope nodeprobe)" 'BEGIN {printf "  metrics/nodeprobe per unit: %.2f\n", m / p}'
[ -z "${BENCH_BASELINE_METRICS:-}" ] ||
  awk -v m="$(slope baseline)" -v p="$(slope nodeprobe)" 'BEGIN {printf "  baseline/nodeprobe per unit: %.2f\n", m / p}'
