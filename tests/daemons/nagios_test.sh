#!/usr/bin/env bash
# Runs check_nodeprobe under a real Nagios 4, through the shipped command
# definitions: a private nagios.cfg (one-second interval length) with eight
# hosts whose nodeprobe service reads an OK, a WARNING, a CRITICAL, an
# UNKNOWN and a crowded report, a fresh one of nodeprobe-metrics, the report
# at the default path through the command without options, and the CRITICAL
# one through the thresholds command, checked with `nagios4 -v` first; the daemon
# runs the checks as its own user. While it runs, the test reads each
# service's state, first line, further lines and performance data from
# status.dat (which Nagios replaces whole on each update, and removes when it
# stops) and compares them with the plugin's direct runs.
#
# Usage: nagios_test.sh PLUGIN NODEPROBE_METRICS SOURCE_DIR
# Exits 0 on success, 1 on failure, 77 (skipped) when nagios4 is not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
report_unforeseen_failures

# The package's own directories, which the daemon must not touch.
readonly PACKAGE_DIRS=(/etc/nagios4 /var/lib/nagios4 /var/cache/nagios4 /var/log/nagios4 /run/nagios4)

begin_daemon_test nagios4 "$@"

say "configuration"
etc=$work/etc
var=$work/var
mkdir -p "$etc" "$var/checkresults" "$var/tmp"
cp "$source_dir/packaging/check_nodeprobe.nagios.cfg" "$etc/"
echo "\$USER1\$=$work/plugins" >"$etc/resource.cfg"
cat >"$etc/nagios.cfg" <<EOF
cfg_file=$etc/check_nodeprobe.nagios.cfg
cfg_file=$etc/objects.cfg
resource_file=$etc/resource.cfg
log_file=$var/nagios.log
status_file=$var/status.dat
status_update_interval=1
object_cache_file=$var/objects.cache
precached_object_file=$var/objects.precache
temp_file=$var/nagios.tmp
temp_path=$var/tmp
lock_file=$var/nagios.lock
check_result_path=$var/checkresults
check_result_reaper_frequency=1
query_socket=$var/nagios.qh
command_file=$var/nagios.cmd
check_external_commands=0
retain_state_information=0
state_retention_file=$var/retention.dat
nagios_user=$DAEMON_USER
nagios_group=$DAEMON_USER
interval_length=1
check_workers=2
use_syslog=0
log_initial_states=0
enable_notifications=0
enable_flap_detection=0
illegal_macro_output_chars=\`~\$&|'"<>
EOF
{
  cat <<EOF
define timeperiod {
  timeperiod_name  always
  alias            always
  sunday           00:00-24:00
  monday           00:00-24:00
  tuesday          00:00-24:00
  wednesday        00:00-24:00
  thursday         00:00-24:00
  friday           00:00-24:00
  saturday         00:00-24:00
}
define contact {
  contact_name                   nobody
  host_notifications_enabled     0
  service_notifications_enabled  0
  host_notification_period       always
  service_notification_period    always
  host_notification_options      n
  service_notification_options   n
  host_notification_commands     check_nodeprobe
  service_notification_commands  check_nodeprobe
}
EOF
  declare -A commands
  for host in "${HOSTS[@]}"; do commands[$host]="check_nodeprobe_options!--report $work/reports/$host.json"; done
  commands[defaults]=check_nodeprobe
  commands[thresholds]="check_nodeprobe_thresholds!0!1!--report $work/reports/thresholds.json --exclude 'runner-gone.*' --min-runners 1 --timeout 30"
  for host in "${HOSTS[@]}"; do
    cat <<EOF
define host {
  host_name           $host
  address             127.0.0.1
  max_check_attempts  1
  check_period        always
  contacts            nobody
}
define service {
  host_name            $host
  service_description  nodeprobe
  check_command        ${commands[$host]}
  max_check_attempts   1
  check_interval       1
  retry_interval       1
  check_period         always
  notification_period  always
  contacts             nobody
}
EOF
  done
} >"$etc/objects.cfg"
chown -R "$DAEMON_USER:" "$var"
bounded 60 nagios4 -v "$etc/nagios.cfg" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "nagios4 -v"; }
grep -q '^Total Warnings: 0$' "$work/verify.log" || { cat "$work/verify.log"; fail "nagios4 -v warns"; }

say "nagios4"
start_daemon "$work/nagios4.out" nagios4 "$etc/nagios.cfg"
echo "nagios4 runs as process $daemon_pid"
read_status() { "${readback[@]}" nagios "$var/status.dat" "${HOSTS[@]}" >"$work/readback.json" 2>/dev/null; }
wait_for 60 read_status ||
  fail "no result of every host in status.dat within 60 s: $(cat "$work/nagios4.out" "$var/nagios.log" 2>/dev/null)"
stop_daemon
[ ! -e "$var/status.dat" ] || fail "status.dat is still there after Nagios stopped"
check_untouched "${PACKAGE_DIRS[@]}"

say "read back from status.dat"
compare_readback "$work/readback.json"
echo "nagios test passed"
