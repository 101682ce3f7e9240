#!/usr/bin/env bash
# Installs what the tests need, checks that the C++ sources are formatted as
# .clang-format says, then builds (warnings as errors) and runs every test
# three times: in a Release build, in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and in one with ThreadSanitizer (the sanitizer
# builds without the package, container and valgrind tests, whose binaries
# are the shipped ones, nor the fleet tests, whose subject is the alert rules);
# then runs each fuzz target for a bounded time. The first stage that fails
# ends the run with a failure; at the end, passed or not, it prints which
# stages passed, which one failed and which were not run.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(deps format release asan tsan fuzz)
declare -A outcome=()
current=

# Runs one stage; a failing command in it ends the script (set -e), and the
# summary then names the stage as the one that failed.
stage() {
  current=$1
  shift
  echo "== test.sh: stage $current"
  "$@"
  outcome[$current]=passed
  current=
}

summary() {
  local status=$?
  [ -z "$current" ] || outcome[$current]="failed (exit status $status)"
  echo "== test.sh: stages"
  for name in "${stages[@]}"; do
    echo "  $name: ${outcome[$name]:-not run}"
  done
  exit "$status"
}
trap summary EXIT

# The C++ sources as clang-format would write them: those git tracks, or
# every one under the tree outside a git checkout.
check_format() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cc' '*.h'
  else
    find . -path ./build -prune -o \( -name '*.cc' -o -name '*.h' \) -print0
  fi | xargs -0 clang-format --dry-run --Werror
}

# Every build of the test command treats warnings as errors.
run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DNODEPROBE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}

stage deps scripts/deps.sh test
stage format check_format
stage release run_build build/release -DCMAKE_BUILD_TYPE=Release -DNODEPROBE_TESTS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  stage asan run_build build/asan -DCMAKE_BUILD_TYPE=Debug -DNODEPROBE_SANITIZE=ON
# ThreadSanitizer cannot be combined with AddressSanitizer: a build of its own,
# optimised as TSan advises, for the threads of the probes at once.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  stage tsan run_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNODEPROBE_TSAN=ON

# Fuzzing, after the three builds: each target for FUZZ_SECONDS (60 by default), in
# a clang build of its own. A longer search: bash fuzz/run.sh 600
stage fuzz bash fuzz/run.sh "${FUZZ_SECONDS:-60}"
