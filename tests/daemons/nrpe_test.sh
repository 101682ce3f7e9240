#!/usr/bin/env bash
# Runs check_nodeprobe through a real NRPE daemon on loopback with the
# shipped NRPE command (packaging/check_nodeprobe.nrpe.cfg.in, its plugin
# path set to the plugin under test, as the install step sets it to the
# installed one): a private nrpe.cfg that includes it, a port of its own on
# 127.0.0.1, allowed_hosts=127.0.0.1, no TLS on either side (-n), and the
# daemon's own user for the checks. The report at the default path is, in
# turn, an OK, a WARNING, a CRITICAL, an UNKNOWN and a crowded one; for each,
# check_nrpe's output and exit status must be those of the same command line
# run directly as that user.
#
# Usage: nrpe_test.sh PLUGIN NODEPROBE_METRICS SOURCE_DIR
# Exits 0 on success, 1 on failure, 77 (skipped) when nrpe or check_nrpe is
# not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
report_unforeseen_failures

readonly NRPE=/usr/sbin/nrpe
readonly CHECK_NRPE=/usr/lib/nagios/plugins/check_nrpe
# The package's own directories, which the daemon must not touch.
readonly PACKAGE_DIRS=(/etc/nagios /run/nagios /var/log)
readonly CHECKED=(ok warning critical unknown crowded)

(($# == 3)) || { echo "usage: $0 PLUGIN NODEPROBE_METRICS SOURCE_DIR" >&2; exit 2; }
[ -x "$CHECK_NRPE" ] || skip "check_nrpe is not installed (nagios-nrpe-plugin; scripts/deps.sh test)"
source_dir=$(realpath "$3")
setup_daemon_test "$(realpath "$1")" "$(realpath "$2")" "$NRPE"

say "configuration"
etc=$work/etc
mkdir -p "$etc" "$work/run" "$work/direct-nrpe" "$work/through-nrpe"
sed "s|@NODEPROBE_INSTALLED_PLUGIN@|$work/plugins/check_nodeprobe|" \
  "$source_dir/packaging/check_nodeprobe.nrpe.cfg.in" >"$etc/check_nodeprobe.nrpe.cfg"
command_line=$(sed -n 's/^command\[check_nodeprobe\]=//p' "$etc/check_nodeprobe.nrpe.cfg")
[ -n "$command_line" ] || fail "the shipped NRPE definition has no command[check_nodeprobe]"
echo "the command: $command_line"
# A free port that the system picks; NRPE cannot be told to pick one itself.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$etc/nrpe.cfg" <<EOF
log_file=$work/run/nrpe.log
debug=1
pid_file=$work/run/nrpe.pid
server_address=127.0.0.1
server_port=$port
nrpe_user=$DAEMON_USER
nrpe_group=$DAEMON_USER
allowed_hosts=127.0.0.1
dont_blame_nrpe=0
allow_bash_command_substitution=0
command_timeout=30
connection_timeout=30
include=$etc/check_nodeprobe.nrpe.cfg
EOF
chown "$DAEMON_USER:" "$work/run"

say "the command run directly as $DAEMON_USER"
# NRPE runs a command through /bin/sh -c, as the daemon's user.
for host in "${CHECKED[@]}"; do
  status=0
  bounded 30 "${CLEAN_ENV[@]}" unshare --mount -- "$here/with_default_report.sh" "$work/reports/$host.json" \
    runuser -u "$DAEMON_USER" -- /bin/sh -c "$command_line" </dev/null >"$work/direct-nrpe/$host.out" || status=$?
  echo "$status" >"$work/direct-nrpe/$host.status"
  echo "$host: exit status $status: $(head -n 1 "$work/direct-nrpe/$host.out")"
  ((status == EXPECTED_STATUS[$host])) || fail "the command ended with $status on the $host report"
done

say "nrpe"
start_daemon "$work/nrpe.out" "$NRPE" -c "$etc/nrpe.cfg" -n -f
check_nrpe() { bounded 30 "$CHECK_NRPE" -H 127.0.0.1 -p "$port" -n -t 20 "$@"; }
answers() { check_nrpe >/dev/null 2>&1; }
wait_for 30 answers || fail "NRPE did not answer on 127.0.0.1:$port within 30 s: $(cat "$work/nrpe.out" \
  "$work/run/nrpe.log" 2>/dev/null)"
echo "nrpe runs as process $daemon_pid on 127.0.0.1:$port: $(check_nrpe)"
# The daemon's view of the default path, inside its mount namespace.
default_report=/proc/$daemon_pid/root/var/lib/nodeprobe/report.json
for host in "${CHECKED[@]}"; do
  install -m 0644 "$work/reports/$host.json" "$default_report"
  status=0
  check_nrpe -c check_nodeprobe >"$work/through-nrpe/$host.out" || status=$?
  echo "$status" >"$work/through-nrpe/$host.status"
done
stop_daemon
check_untouched "${PACKAGE_DIRS[@]}"

say "compared"
# The report's age may have grown by the seconds between the two runs.
without_age() { sed -E 's/report_age=[0-9]+/report_age=N/' "$1"; }
for host in "${CHECKED[@]}"; do
  direct=$(cat "$work/direct-nrpe/$host.status") through=$(cat "$work/through-nrpe/$host.status")
  echo "$host: exit status $through: $(head -n 1 "$work/through-nrpe/$host.out")"
  ((through == direct)) || fail "$host: check_nrpe ended with $through, the command with $direct"
  diff <(without_age "$work/direct-nrpe/$host.out") <(without_age "$work/through-nrpe/$host.out") ||
    fail "$host: check_nrpe printed other than the command"
done
echo "nrpe test passed"
