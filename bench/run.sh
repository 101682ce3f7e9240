#!/usr/bin/env bash
# Builds nodeprobe in Release and measures it on a fixture host, next to the
# floor (the same child commands and GETs with no logic around them) and a
# plain shell script doing the same job. Run as root: the fixture host lives in
# a private mount namespace, so the real host's files are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test bench
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=ON >/dev/null
cmake --build build/release --target nodeprobe -j "$(nproc)"
binary=$PWD/build/release/cmd/nodeprobe/nodeprobe
for scenario in main empty; do
  unshare --mount --propagation private bench/scenario.sh "$binary" "$scenario"
done
