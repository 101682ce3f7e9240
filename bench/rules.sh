#!/usr/bin/env bash
# What the alert rules cost at fleet scale: a simulated fleet (a thousand
# hosts by default, each serving the series of the real nodeprobe-metrics file
# fleet-host.prom with its own instance, units and server) with a day of
# history at a one-minute scrape, written as TSDB blocks with
# `promtool tsdb create-blocks-from openmetrics`, then loaded into a real
# Prometheus once for each rules file. For each: every group's evaluation time
# and the samples every rule's expression reads at one instant.
#
# Usage: bench/rules.sh [RULES_FILE...]
#   With no file: the rules before the fleet rules (the last commit with a
#   plain packaging/nodeprobe-alerts.yml) and this tree's rules
#   (packaging/nodeprobe-alerts.yml.in with a runbook base filled in).
#   NODEPROBE_BENCH_HOSTS (1000) and NODEPROBE_BENCH_HOURS (24) shrink the fleet.
# Takes some twelve minutes on four cores and about 1 GB of scratch space a
# piece being written (the text of two hours of the fleet).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/bench
scripts/deps.sh bench
hosts=${NODEPROBE_BENCH_HOSTS:-1000}
hours=${NODEPROBE_BENCH_HOURS:-24}
step=60
work=$(mktemp -d /tmp/nodeprobe-rules-bench.XXXXXX)
prometheus_pid=
cleanup() {
  [ -z "$prometheus_pid" ] || kill "$prometheus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

rules=("$@")
labels=("$@")
if ((${#rules[@]} == 0)); then
  removed=$(git log -1 --format=%h --diff-filter=D -- packaging/nodeprobe-alerts.yml)
  git show "$removed^:packaging/nodeprobe-alerts.yml" >"$work/before.yml"
  sed 's|@NODEPROBE_RUNBOOK_URL@|https://runbooks.invalid/nodeprobe-alerts|' packaging/nodeprobe-alerts.yml.in \
    >"$work/after.yml"
  rules=("$work/before.yml" "$work/after.yml")
  labels=("before: $removed^:packaging/nodeprobe-alerts.yml" "after: packaging/nodeprobe-alerts.yml.in")
fi
for file in "${rules[@]}"; do promtool check rules "$file" >/dev/null; done

# Prometheus evaluates its rules at the wall clock's time and writes what the
# recording rules make only after the newest block, so the history must end
# just before it starts: the bulk of the day is written first, in pieces
# aligned to the two-hour blocks, four at a time, and the minutes since then
# are written into each copy of the blocks right before its Prometheus starts.
block=7200
split=$(date +%s)
start=$((split - hours * 3600))
echo "Writing $hours h of $hosts hosts at one sample a ${step} s ..."
piece() { # FROM TO DIR
  local om=$work/piece-$1.om
  python3 "$here/fleet_history.py" "$here/fleet-host.prom" "$hosts" "$1" "$2" "$step" >"$om"
  promtool tsdb create-blocks-from openmetrics "$om" "$3" >/dev/null
  rm -f "$om"
}
export -f piece
export here hosts step work
from=$start
pieces=()
while ((from < split)); do
  to=$(((from / block + 1) * block))
  ((to < split)) || to=$split
  pieces+=("$from $to $work/data")
  from=$to
done
printf '%s\n' "${pieces[@]}" | xargs -P 4 -L 1 bash -c 'piece "$0" "$1" "$2"'
samples=$(du -sh "$work/data" | cut -f1)
echo "TSDB blocks: $samples"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

for i in "${!rules[@]}"; do
  file=${rules[$i]}
  copy=$work/run
  rm -rf "$copy"
  cp -a "$work/data" "$copy"
  piece "$split" "$(date +%s)" "$copy"
  cp "$file" "$work/rules.yml"
  port=$(free_port)
  cat >"$work/prometheus.yml" <<EOF
global:
  evaluation_interval: 20s
rule_files: ['$work/rules.yml']
EOF
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$copy" \
    --storage.tsdb.retention.time=30d --web.listen-address="127.0.0.1:$port" >"$work/prometheus.log" 2>&1 &
  prometheus_pid=$!
  for _ in $(seq 300); do
    curl -sf --noproxy '*' "http://127.0.0.1:$port/-/ready" >/dev/null && break
    sleep 1
  done
  curl -sf --noproxy '*' "http://127.0.0.1:$port/-/ready" >/dev/null || {
    cat "$work/prometheus.log" >&2
    exit 1
  }
  echo
  python3 "$here/rules_cost.py" "http://127.0.0.1:$port" "$work/rules.yml" "${labels[$i]}"
  kill "$prometheus_pid"
  wait "$prometheus_pid" 2>/dev/null || true
  prometheus_pid=
done
