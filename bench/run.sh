#!/usr/bin/env bash
# Builds nodeprobe in Release and measures it on a fixture host, next to the
# floor (the same child commands and GETs with no logic around them) and a
# plain shell script doing the same job. Run as root: the fixture host lives in
# a private mount namespace, so the real host's files are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test bench
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=ON -DNODEPROBE_WERROR=ON >/dev/null
cmake --build build/release --target nodeprobe nodeprobe-metrics check_nodeprobe -j "$(nproc)"
binary=$PWD/build/release/cmd/nodeprobe/nodeprobe
for scenario in main empty; do
  unshare --mount --propagation private bench/scenario.sh "$binary" "$scenario"
done
# Probes at once (about three minutes: each probe of a server that never
# answers takes its full 30 seconds).
unshare --mount --propagation private bench/concurrency.sh "$binary" "$PWD/build/release/cmd/nodeprobe-metrics/nodeprobe-metrics"
# The cost per unit of both commands on hosts of 10 to 500 runners (about
# five minutes).
unshare --mount --propagation private bench/units.sh "$binary" "$PWD/build/release/cmd/nodeprobe-metrics/nodeprobe-metrics"
# Memory and threads of the probes at once (about eight minutes with a
# BENCH_BASELINE_METRICS build beside it, five without).
unshare --mount --propagation private bench/memory.sh "$binary" "$PWD/build/release/cmd/nodeprobe-metrics/nodeprobe-metrics"
# The monitoring plugin on a report of 100 units, beside programs that only
# start and exit (a few seconds; no fixture host needed).
bench/plugin.sh "$PWD/build/release/cmd/check_nodeprobe/check_nodeprobe"
