#!/usr/bin/env bash
# What the alert rules cost at fleet scale: a simulated fleet (a thousand
# hosts by default, each serving the series of the real nodeprobe-metrics file
# fleet-host.prom with its own instance, units and server) with a day of
# history at a one-minute scrape, written as TSDB blocks with
# `promtool tsdb create-blocks-from openmetrics`, then loaded into a real
# Prometheus once for each set of rules. For each: every group's evaluation
# time and the samples every rule's expression reads at one instant.
#
# With no argument, on the thousand hosts: the rules before the fleet rules
# (the last commit with a plain packaging/nodeprobe-alerts.yml), a shard's
# rules (packaging/nodeprobe-alerts.yml.in) and the only Prometheus's (that
# file and packaging/nodeprobe-fleet-alerts.yml.in), runbook bases filled
# in; then a global layer over a fleet of ten thousand hosts on ten shards,
# each a pair of replicas: a day of what it federates from the twenty of
# them (global_history.py), under the fleet alerts.
#
# Usage: bench/rules.sh [RULES_FILE...]   (the files given, together, on the
#   thousand hosts, and nothing else)
#   NODEPROBE_BENCH_HOSTS (1000) and NODEPROBE_BENCH_HOURS (24) shrink the
#   fleet; NODEPROBE_BENCH_GLOBAL_HOSTS (10000) and
#   NODEPROBE_BENCH_GLOBAL_SHARDS (10) set the global layer's.
# Takes some fifteen minutes on four cores and about 1 GB of scratch space a
# piece being written (the text of two hours of the fleet).
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/bench
scripts/deps.sh bench
hosts=${NODEPROBE_BENCH_HOSTS:-1000}
hours=${NODEPROBE_BENCH_HOURS:-24}
global_hosts=${NODEPROBE_BENCH_GLOBAL_HOSTS:-10000}
global_shards=${NODEPROBE_BENCH_GLOBAL_SHARDS:-10}
step=60
work=$(mktemp -d /tmp/nodeprobe-rules-bench.XXXXXX)
prometheus_pid=
cleanup() {
  [ -z "$prometheus_pid" ] || kill "$prometheus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

filled() { sed 's|@NODEPROBE_RUNBOOK_URL@|https://runbooks.invalid/nodeprobe-alerts|' "$1" >"$2"; }
# Each run: its label, "|", then its rules files, separated by spaces.
if (($# > 0)); then
  runs=("given: $*|$*")
else
  removed=$(git log -1 --format=%h --diff-filter=D -- packaging/nodeprobe-alerts.yml)
  git show "$removed^:packaging/nodeprobe-alerts.yml" >"$work/before.yml"
  filled packaging/nodeprobe-alerts.yml.in "$work/shard.yml"
  filled packaging/nodeprobe-fleet-alerts.yml.in "$work/fleet.yml"
  runs=("before: $removed^:packaging/nodeprobe-alerts.yml|$work/before.yml"
    "after, a shard: nodeprobe-alerts.yml|$work/shard.yml"
    "after, the only Prometheus: nodeprobe-alerts.yml and nodeprobe-fleet-alerts.yml|$work/shard.yml $work/fleet.yml")
fi
for run in "${runs[@]}"; do
  # shellcheck disable=SC2086 # the files of a run, split at the spaces
  promtool check rules ${run#*|} >/dev/null
done

# Prometheus evaluates its rules at the wall clock's time and writes what the
# recording rules make only after the newest block, so the history must end
# just before it starts: the bulk of the day is written first, in pieces
# aligned to the two-hour blocks, four at a time, and the minutes since then
# are written into each copy of the blocks right before its Prometheus starts.
block=7200
split=$(date +%s)
start=$((split - hours * 3600))
piece() { # FROM TO DIR GENERATOR ARGS...
  local om
  om=$work/piece-$1-$(basename "$3").om
  python3 "$here/$4" "${@:5}" "$1" "$2" "$step" >"$om"
  promtool tsdb create-blocks-from openmetrics "$om" "$3" >/dev/null
  rm -f "$om"
}
export -f piece
export here step work
history() { # DIR GENERATOR ARGS...: the day before the split
  local from=$start to pieces=()
  while ((from < split)); do
    to=$(((from / block + 1) * block))
    ((to < split)) || to=$split
    pieces+=("$from $to $*")
    from=$to
  done
  printf '%s\n' "${pieces[@]}" | xargs -P 4 -L 1 bash -c 'piece "$@"' piece
  echo "TSDB blocks: $(du -sh "$1" | cut -f1)"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

measure() { # LABEL DATA_DIR GENERATOR ARGS... -- RULES...
  local label=$1 data=$2 generator=() files=() copy=$work/run port
  shift 2
  while [ "$1" != -- ]; do
    generator+=("$1")
    shift
  done
  shift
  rm -rf "$copy"
  cp -a "$data" "$copy"
  piece "$split" "$(date +%s)" "$copy" "${generator[@]}"
  for file in "$@"; do
    cp "$file" "$work/rules-${#files[@]}.yml"
    files+=("'$work/rules-${#files[@]}.yml'")
  done
  port=$(free_port)
  printf 'global:\n  evaluation_interval: 20s\nrule_files: [%s]\n' "$(IFS=,; echo "${files[*]}")" >"$work/prometheus.yml"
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
  python3 "$here/rules_cost.py" "http://127.0.0.1:$port" "$label" "$work"/rules-*.yml
  kill "$prometheus_pid"
  wait "$prometheus_pid" 2>/dev/null || true
  prometheus_pid=
  rm -f "$work"/rules-*.yml
}

echo "Writing $hours h of $hosts hosts at one sample a ${step} s ..."
history "$work/hosts" fleet_history.py "$here/fleet-host.prom" "$hosts"
for run in "${runs[@]}"; do
  # shellcheck disable=SC2086 # the files of a run, split at the spaces
  measure "${run%%|*}" "$work/hosts" fleet_history.py "$here/fleet-host.prom" "$hosts" -- ${run#*|}
done
if (($# == 0)); then
  rm -rf "$work/hosts"
  echo
  echo "Writing $hours h of the global layer over $global_hosts hosts on $global_shards shards ..."
  history "$work/global" global_history.py "$here/fleet-host.prom" "$global_hosts" "$global_shards"
  measure "after, a global layer: nodeprobe-fleet-alerts.yml ($global_hosts hosts, $global_shards shards of 2 replicas)" \
    "$work/global" global_history.py "$here/fleet-host.prom" "$global_hosts" "$global_shards" -- "$work/fleet.yml"
fi
