#!/usr/bin/env bash
# Runs the whole suite of the Release build on a loaded machine, to show
# that no test's verdict depends on the machine's speed or load: builds
# build/release as the test command does, then keeps every core busy with a
# CPU hog (one busy loop per core, started here and killed by process id
# when the script ends, however it ends) and runs ctest with a parallelism
# of twice the cores. Not part of the test command. Arguments go to ctest,
# for example: scripts/loaded.sh -R 'ProbeTest|MetricsHost'
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

dir=build/release
cores=$(nproc)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=ON -DNODEPROBE_WERROR=ON >/dev/null
cmake --build "$dir" -j "$cores"

hogs=()
stop_hogs() {
  ((${#hogs[@]})) || return 0
  kill "${hogs[@]}" 2>/dev/null || true
  wait "${hogs[@]}" 2>/dev/null || true
  hogs=()
}
trap stop_hogs EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < cores; i++)); do
  ( while :; do :; done ) &
  hogs+=("$!")
done
echo "== loaded.sh: $cores CPU hogs running (pids ${hogs[*]}); ctest -j $((2 * cores))"
ctest --test-dir "$dir" --output-on-failure -j "$((2 * cores))" "$@"
