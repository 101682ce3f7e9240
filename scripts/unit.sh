#!/usr/bin/env bash
# The quick loop while changing code: builds the unit tests (Release, in
# build/release, which the full test command reuses) and runs them; no
# end-to-end test, no container, no fuzzing. Needs no root: run as another
# user, the probe tests, which need a private mount namespace, are skipped
# and say why. Arguments go to the test binary, for example
#   scripts/unit.sh --gtest_filter='TrustRoots*'
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh unit
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=ON >/dev/null
cmake --build build/release --target nodeprobe_unit_tests -j "$(nproc)"
exec build/release/cmd/nodeprobe/nodeprobe_unit_tests --gtest_brief=1 "$@"
