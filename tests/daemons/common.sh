# Shared by the tests that run check_nodeprobe under a real monitoring daemon
# (sourced, not run). Each test makes a private directory that the daemon's
# own user can read, puts the plugin and the reports in it (one host each:
# OK, WARNING, CRITICAL, UNKNOWN, a crowded one, one at the default path,
# and one from a real run of nodeprobe-metrics), runs the plugin on each report directly as that user, then starts
# the daemon on a configuration of its own, reads back what the daemon stored
# of each host's result while it runs, and compares.
#
# The daemon runs in a PID namespace of its own (unshare --pid --fork):
# stopping it by its process id ends the namespace, and with it every worker
# and check the daemon started, all reaped, so nothing is left behind even on
# hosts whose init does not reap orphans. Should the test itself be killed
# (a CTest time-out), the namespace is killed with it.

readonly DAEMON_USER=nagios
# The daemons and the direct runs get the same clean environment, none of the
# test's.
readonly CLEAN_ENV=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C)
# One host a state; one whose report is too long to be shown whole, its
# names full of ';', '|' and shell metacharacters (what the daemons change
# or cut in a plugin's output); one checked with the shipped definitions'
# defaults, whose report (the OK one) is where the package's service writes
# it; one whose report a real run of nodeprobe-metrics wrote, on a host
# without runner units; and the CRITICAL one checked with thresholds set
# through the definitions, that make its runner down and its server
# unreachable a WARNING, leave its not-found entry out and want a runner
# running.
readonly HOSTS=(ok warning critical unknown crowded defaults fresh thresholds)
declare -A EXPECTED_STATUS=([ok]=0 [warning]=1 [critical]=2 [unknown]=3 [crowded]=2 [defaults]=0 [fresh]=0
                            [thresholds]=1)
# What each daemon's definition gives the plugin for the thresholds host.
readonly THRESHOLD_OPTIONS=(--warning=0 --critical=1 --exclude 'runner-gone.*' --min-runners 1 --timeout 30)
# The labels whose value grows between the direct run and the daemon's: the
# report's age in seconds.
readonly DRIFTING_LABELS=(report_age)

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib.sh"
readback=("/usr/bin/python3" "$here/readback.py")

ns_pid=
daemon_pid=
work=

# Stops the daemon by its process id: SIGTERM, then SIGKILL after 30 s; the
# PID namespace ends with it (or is killed, should the daemon never have
# started).
stop_daemon() {
  [ -n "$ns_pid" ] || return 0
  if [ -n "$daemon_pid" ]; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    if ! wait_for 30 namespace_gone; then
      echo "the daemon did not stop on SIGTERM within 30 s; killing it"
      kill -KILL "$daemon_pid" 2>/dev/null || true
      wait_for 10 namespace_gone || true
    fi
  fi
  namespace_gone || kill -KILL "$ns_pid" 2>/dev/null || true
  wait "$ns_pid" 2>/dev/null || true
  ns_pid= daemon_pid=
}
namespace_gone() { ! kill -0 "$ns_pid" 2>/dev/null; }

cleanup() {
  local status=$?
  stop_daemon
  if [ -n "$work" ]; then
    local left
    left=$(pgrep -a -f -- "$work" || true)
    [ -z "$left" ] || { echo "FAILED: processes left running:"; echo "$left"; status=1; }
    rm -rf "$work"
  fi
  exit "$status"
}

# The start of each test: the private directory made, and the plugin run on
# each report directly. Sets $source_dir.
# Usage: begin_daemon_test DAEMON_BINARY PLUGIN NODEPROBE_METRICS SOURCE_DIR
begin_daemon_test() {
  (($# == 4)) || { echo "usage: $0 PLUGIN NODEPROBE_METRICS SOURCE_DIR" >&2; exit 2; }
  local daemon=$1 plugin metrics
  plugin=$(realpath "$2")
  metrics=$(realpath "$3")
  source_dir=$(realpath "$4")
  setup_daemon_test "$plugin" "$metrics" "$daemon"
  say "the plugin run directly as $DAEMON_USER"
  run_plugin_directly
}

# Checks what the test needs and makes the private directory: $work/plugins
# holds the plugin, $work/reports the reports, fresh as of now.
setup_daemon_test() {
  local plugin=$1 metrics=$2 daemon=$3
  command -v "$daemon" >/dev/null || skip "$daemon is not installed (scripts/deps.sh test)"
  [ "$(id -u)" -eq 0 ] || fail "needs root: the daemon starts as root and runs its checks as $DAEMON_USER"
  getent passwd "$DAEMON_USER" >/dev/null || fail "no user $DAEMON_USER (the daemon's package makes it)"
  [ -x "$plugin" ] || fail "no plugin at $plugin"
  [ -x "$metrics" ] || fail "no nodeprobe-metrics at $metrics"

  work=$(mktemp -d /tmp/nodeprobe-daemon.XXXXXX)
  trap cleanup EXIT
  trap 'exit 143' TERM INT HUP
  chmod 0755 "$work"
  mkdir "$work/plugins" "$work/reports" "$work/direct"
  install -m 0755 "$plugin" "$work/plugins/check_nodeprobe"

  local now
  now=$(date +%s)
  at() { date -u -d "@$((now + $1))" +%Y-%m-%dT%H:%M:%SZ; }
  # The certificates end 0.22 of a day past a whole number of days, so that
  # their days left do not change while the test runs.
  local host
  for host in "${HOSTS[@]}"; do
    [ "$host" != fresh ] || continue
    fixture_report "$host" |
      sed -e "s/@STARTED_AT@/$(at -3)/" -e "s/@ENDED_AT@/$(at -1)/" -e "s/@DAY_AGO@/$(at -86400)/" \
        -e "s/@FAR_END@/$(at $((200 * 86400 + 19008)))/" -e "s/@SOON_END@/$(at $((10 * 86400 + 19008)))/" \
        >"$work/reports/$host.json"
  done
  chmod 0644 "$work/reports"/*.json
  write_fresh_report "$metrics" "$work/reports/fresh.json"
  # Each is a report as nodeprobe-metrics writes it: valid by the shipped schema.
  /usr/bin/python3 "$here/../data/validate_report.py" "$source_dir/packaging/report.schema.json" \
    "$work/reports"/*.json || fail "a report is not valid by the schema"
}

# Prints the fixture report of a host (but the fresh one), its times still
# to be filled in: the defaults host's is the OK one, the thresholds host's
# the CRITICAL one.
fixture_report() {
  case $1 in
    defaults) cat "$here/reports/ok.json" ;;
    thresholds) cat "$here/reports/critical.json" ;;
    *) if [ -e "$here/reports/$1.json" ]; then cat "$here/reports/$1.json"; else /usr/bin/python3 "$here/reports/$1.py"; fi ;;
  esac
}

# Runs nodeprobe-metrics once, as the shipped service does but with an empty
# unit directory (a tmpfs over it in a private mount namespace), its JSON
# report to $2 with the mode it gives it.
# Usage: write_fresh_report NODEPROBE_METRICS REPORT
write_fresh_report() {
  mkdir "$work/metrics"
  bounded 60 "${CLEAN_ENV[@]}" unshare --mount -- /bin/sh -c \
    'mount -t tmpfs -o mode=0755 nodeprobe-test /etc/systemd/system && exec "$@"' fresh-report \
    "$1" --textfile-dir "$work/metrics" --report-file "$2" </dev/null >"$work/metrics/run.out" 2>&1 ||
    fail "nodeprobe-metrics: $(cat "$work/metrics/run.out")"
}

# Runs the plugin on each report as the daemon's user, as the daemon will, and
# keeps its output and status in $work/direct; checks each status.
run_plugin_directly() {
  local host status options
  for host in "${HOSTS[@]}"; do
    status=0
    options=(--report "$work/reports/$host.json")
    [ "$host" != defaults ] || options=()
    [ "$host" != thresholds ] || options+=("${THRESHOLD_OPTIONS[@]}")
    bounded 30 "${CLEAN_ENV[@]}" unshare --mount -- "$here/with_default_report.sh" "$work/reports/defaults.json" \
      runuser -u "$DAEMON_USER" -- "$work/plugins/check_nodeprobe" "${options[@]}" \
      </dev/null >"$work/direct/$host.out" 2>"$work/direct/$host.err" || status=$?
    echo "$status" >"$work/direct/$host.status"
    echo "$host: exit status $status: $(head -n 1 "$work/direct/$host.out")"
    ((status == EXPECTED_STATUS[$host])) ||
      fail "the plugin ended with $status on the $host report, not ${EXPECTED_STATUS[$host]}:" \
        "$(cat "$work/direct/$host.err")"
  done
  "${readback[@]}" direct "$work/direct" "${HOSTS[@]}" >"$work/direct.json" ||
    fail "cannot read the plugin's own output"
}

# Starts "$@" in a new PID and mount namespace with a /proc of its own (the
# checks see their own process entries there: a sanitizer build of the
# plugin reads one) and the defaults host's report at the default path, its
# output in the log file $1. The namespace's first process is a shell that
# stays root and waits for the daemon; the kernel kills it, and with it the
# whole namespace, when unshare ends, and unshare is killed when this test
# ends, however it ends (the daemon itself, having changed its user, would
# keep no such link).
# Usage: start_daemon LOG COMMAND...
start_daemon() {
  local log=$1; shift
  "${CLEAN_ENV[@]}" setpriv --pdeathsig KILL -- unshare --pid --fork --mount-proc --kill-child=SIGKILL -- \
    "$here/with_default_report.sh" "$work/reports/defaults.json" "$@" </dev/null >"$log" 2>&1 &
  ns_pid=$!
  wait_for 10 daemon_started || fail "the daemon did not start: $(cat "$log")"
}
daemon_started() {
  local init_pid
  init_pid=$(pgrep -P "$ns_pid" | head -n 1) && [ -n "$init_pid" ] &&
    daemon_pid=$(pgrep -P "$init_pid" | head -n 1) && [ -n "$daemon_pid" ]
}

# Fails when anything under the daemon package's own directories changed
# since the test began: the daemon must have used the private ones only.
# Usage: check_untouched DIR...
check_untouched() {
  local written
  written=$(find "$@" -newer "$work/reports/ok.json" 2>/dev/null || true)
  [ -z "$written" ] || fail "the daemon wrote outside the private directory:"$'\n'"$written"
}

# Compares the daemon's read-back ($1, as readback.py prints it) with the
# plugin's direct runs; the age may have grown by the seconds the test ran.
compare_readback() {
  local args=()
  local label
  for label in "${DRIFTING_LABELS[@]}"; do args+=(--drifting "$label"); done
  "${readback[@]}" compare "$work/direct.json" "$1" "${args[@]}" --drift-seconds "$SECONDS" ||
    fail "what the daemon stored is not what the plugin printed"
}
