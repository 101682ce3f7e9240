#!/usr/bin/env bash
# Installs what the build needs, builds in Release and runs the check on this
# host. Its own build directory, without the tests: build/release, which the
# test commands use, keeps the tests on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=OFF >/dev/null
cmake --build build/run --target nodeprobe -j "$(nproc)"
exec build/run/cmd/nodeprobe/nodeprobe
