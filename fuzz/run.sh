#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each one for a
# bounded time. Usage: fuzz/run.sh [seconds-per-target] [target...]
# CI runs 60 seconds a target; for a longer search run e.g. `bash fuzz/run.sh 600`.
# Seeds come from fuzz/corpus/<name>; new inputs go to build/fuzz/corpus/<name>,
# crashes to build/fuzz/crashes/<name>. A crash found is turned into a unit test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

build=build/fuzz
mkdir -p "$build"
if ! { CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$build" -DNODEPROBE_WERROR=ON && cmake --build "$build" -j "$(nproc)"; } \
    >"$build/build.log" 2>&1; then
  tail -n 80 "$build/build.log"
  echo "fuzz: build failed" >&2
  exit 1
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cc; do
    name=$(basename "$source" .cc)
    targets+=("${name%_fuzz}")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target's run: its output goes to $build/<target>.log; the exit status
# is libFuzzer's.
fuzz_one() {
  local target=$1
  local corpus="$build/corpus/$target" crashes="$build/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  local dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  # -timeout: an input taking this long counts as a hang; -rss_limit_mb bounds memory.
  # -detect_leaks=0 drops libFuzzer's check after each input (libcurl's and
  # libidn2's allocations make it run on most inputs, a hundred times slower);
  # LeakSanitizer still checks the whole run when the target exits.
  "$build/${target}_fuzz" "$corpus" "fuzz/corpus/$target" "${dict[@]}" \
    -max_total_time="$seconds" -detect_leaks=0 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -artifact_prefix="$crashes/" -print_final_stats=1 >"$build/$target.log" 2>&1
}

# The targets share nothing (each has its own corpus, crash and log paths), so
# they run side by side, as many at once as there are cores (FUZZ_JOBS).
parallel=${FUZZ_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  echo "fuzz $target: ${seconds}s"
  rm -f "$build/$target.rc"
  {
    rc=0
    fuzz_one "$target" || rc=$?
    echo "$rc" >"$build/$target.rc"
  } &
done
wait

failed=()
for target in "${targets[@]}"; do
  if [ "$(cat "$build/$target.rc" 2>/dev/null)" != 0 ]; then
    echo "fuzz $target: failed"
    tail -n 60 "$build/$target.log"
    failed+=("$target")
  else
    echo "fuzz $target:"
    grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$build/$target.log" || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs in $build/crashes)" >&2
  exit 1
fi
