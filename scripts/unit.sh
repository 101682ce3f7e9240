#!/usr/bin/env bash
# The quick loop while changing code: builds every unit test binary that
# needs no root and starts no daemon (the command's, nodeprobe-metrics' and
# check_nodeprobe's),
# in Release in build/release, which the full test command reuses, and runs
# each one; no probe test, no end-to-end test, no container, no fuzzing.
# Arguments go to every test binary, for example
#   scripts/unit.sh --gtest_filter='TrustRoots*'
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh unit
binaries=(cmd/nodeprobe/nodeprobe_unit_tests cmd/nodeprobe-metrics/nodeprobe_metrics_unit_tests
          cmd/check_nodeprobe/check_nodeprobe_unit_tests)
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=ON -DNODEPROBE_WERROR=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target "${binaries[@]##*/}"
for binary in "${binaries[@]}"; do
  echo "== $binary"
  "build/release/$binary" --gtest_brief=1 "$@"
done
