#!/usr/bin/env bash
# Installs what the build needs, builds in Release and runs the check on this host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=OFF >/dev/null
cmake --build build/release --target nodeprobe -j "$(nproc)"
exec build/release/cmd/nodeprobe/nodeprobe
