# What the shell tests share (sourced, not run): their progress, skip and
# failure lines, bounded outside commands and bounded polls. A test prints
# "== " before each step, "SKIPPED: " and the reason before it exits 77 (CTest's
# SKIP_RETURN_CODE), "FAILED: " and the reason before it exits 1.

say() { printf '== %s\n' "$*"; }
skip() { printf 'SKIPPED: %s\n' "$*"; exit 77; }
fail() { printf 'FAILED: %s\n' "$*"; exit 1; }

# Names the line of a command that fails where no check expected it (for a
# script under set -e, which then ends).
report_unforeseen_failures() {
  trap 'echo "FAILED: a command at line $LINENO exited with status $?"' ERR
}

# Runs "$@" with a time limit of $1 seconds, killing it 10 s after that
# limit's SIGTERM, so that a stuck outside command fails the test instead of
# holding it.
bounded() { local limit=$1; shift; timeout --kill-after=10 "$limit" "$@"; }

# Polls "$@" every 0.2 s until it succeeds or $1 seconds have passed; the
# status is 1 when the time ran out.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
