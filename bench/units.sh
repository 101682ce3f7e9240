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
  shift 4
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
# The median wall time and the median processor time (user and system, the
# command's children included) of $runs runs after one warm-up, in ms: on a
# busy machine the processor time scatters far less than the wall time.
medians() { # COMMAND...
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$work/time"
  done | awk '{printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000}' > "$work/times"
  local median='{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
  echo "$(cut -d' ' -f1 "$work/times" | sort -n | awk "$median") $(cut -d' ' -f2 "$work/times" | sort -n | awk "$median")"
}
run_metrics() { "$metrics" --textfile-dir "$work/textfile"; }

names=(nodeprobe metrics)
[ -z "${BENCH_BASELINE_METRICS:-}" ] || names+=(baseline)
declare -A wall cpu
echo "== cost per unit: running runners with a healthy server ($runs runs each, medians)"
echo "  units, then for each command: wall ms (per unit) and processor ms (per unit)"
for size in "${sizes[@]}"; do
  host "$size"
  if grep -q 'not ok' <("$nodeprobe"); then echo "the healthy server was not reached" >&2; exit 1; fi
  if [ "$(run_metrics)" != "$("$nodeprobe")" ]; then echo "the reports differ at $size units" >&2; exit 1; fi
  line=$(printf '  %-5s' "$size")
  for name in "${names[@]}"; do
    case $name in
      nodeprobe) read -r w c < <(medians "$nodeprobe") ;;
      metrics) read -r w c < <(medians "$metrics" --textfile-dir "$work/textfile") ;;
      baseline) read -r w c < <(medians "$BENCH_BASELINE_METRICS" --textfile-dir "$work/textfile") ;;
    esac
    wall[$name,$size]=$w cpu[$name,$size]=$c
    line+=$(awk -v w="$w" -v c="$c" -v n="$size" -v name="$name" \
      'BEGIN {printf "  %s %6d (%5.2f) %6d (%5.2f)", name, w, w / n, c, c / n}')
  done
  echo "$line"
done
first=${sizes[0]} last=${sizes[-1]}
slope() { # ARRAY NAME: what one more unit adds, from the smallest host to the largest
  local -n of=$1
  awk -v a="${of[$2,$first]}" -v b="${of[$2,$last]}" -v n="$((last - first))" 'BEGIN {printf "%.2f", (b - a) / n}'
}
echo "  per unit from $first to $last units (wall, processor):"
for name in "${names[@]}"; do echo "    $name: $(slope wall "$name") ms, $(slope cpu "$name") ms"; done
for name in "${names[@]:1}"; do
  awk -v mw="$(slope wall "$name")" -v pw="$(slope wall nodeprobe)" -v mc="$(slope cpu "$name")" \
    -v pc="$(slope cpu nodeprobe)" -v name="$name" \
    'BEGIN {printf "    %s/nodeprobe: %.2f wall, %.2f processor\n", name, mw / pw, mc / pc}'
done
