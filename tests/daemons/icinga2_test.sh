#!/usr/bin/env bash
# Runs check_nodeprobe under a real Icinga 2, through the shipped CheckCommand:
# every directory constant points into a private directory, the daemon runs as
# its own user, and eight hosts' nodeprobe service read an OK, a WARNING, a
# CRITICAL, an UNKNOWN and a crowded report, a fresh one of nodeprobe-metrics,
# (no variable set) the report at the default path, and the CRITICAL one with
# the thresholds' variables set, every second. The test reads each
# service's last check result through the REST API on a loopback port (chosen
# by the system, so that no other test can hold it; a certificate of its own;
# a user that may only query services and use the console) and compares its
# state, first line, further lines and performance data, as stored and as
# Icinga 2 itself parses it, with the plugin's direct runs.
#
# Usage: icinga2_test.sh PLUGIN NODEPROBE_METRICS SOURCE_DIR
# Exits 0 on success, 1 on failure, 77 (skipped) when icinga2 is not installed.
set -euo pipefail
source "$(dirname "$0")/common.sh"
report_unforeseen_failures

readonly NODE=nodeprobe-test
# The package's own directories, which the daemon must not touch.
readonly PACKAGE_DIRS=(/etc/icinga2 /var/lib/icinga2 /var/cache/icinga2 /var/log/icinga2 /var/spool/icinga2
                       /run/icinga2)

begin_daemon_test icinga2 "$@"

say "configuration"
etc=$work/etc
mkdir -p "$etc" "$work/data/certs" "$work/log" "$work/cache" "$work/spool" "$work/run"
cp "$source_dir/packaging/check_nodeprobe.icinga2.conf" "$etc/"
# The API's certificate: its own authority, named as the node.
bounded 60 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$NODE" -addext "subjectAltName=DNS:$NODE" \
  -keyout "$work/data/certs/$NODE.key" -out "$work/data/certs/$NODE.crt" 2>"$work/openssl.log" ||
  fail "openssl: $(cat "$work/openssl.log")"
cp "$work/data/certs/$NODE.crt" "$work/data/certs/ca.crt"
password=$(openssl rand -hex 16)
cat >"$etc/icinga2.conf" <<EOF
const NodeName = "$NODE"
const PluginDir = "$work/plugins"
object FileLogger "main" { path = LogDir + "/icinga2.log"; severity = "information" }
object CheckerComponent "checker" {}
object Endpoint NodeName {}
object Zone NodeName { endpoints = [ NodeName ] }
object ApiListener "api" {
  bind_host = "127.0.0.1"
  bind_port = 0
  accept_config = false
  accept_commands = false
}
object ApiUser "reader" {
  password = "$password"
  permissions = [ "objects/query/Service", "console" ]
}
include "check_nodeprobe.icinga2.conf"
object CheckCommand "up" { command = [ "/bin/true" ] }
template Host "runner-host" {
  check_command = "up"
  check_interval = 1s
}
template Service "nodeprobe" {
  check_command = "nodeprobe"
  max_check_attempts = 1
  check_interval = 1s
  retry_interval = 1s
}
EOF
thresholds='vars.nodeprobe_warning = "0"
  vars.nodeprobe_critical = "1"
  vars.nodeprobe_exclude = [ "runner-gone.*" ]
  vars.nodeprobe_min_runners = 1
  vars.nodeprobe_timeout = 30'
for host in "${HOSTS[@]}"; do
  report="vars.nodeprobe_report = \"$work/reports/$host.json\""
  [ "$host" != defaults ] || report=
  [ "$host" != thresholds ] || report+=$'\n  '"$thresholds"
  cat >>"$etc/icinga2.conf" <<EOF
object Host "$host" { import "runner-host" }
object Service "nodeprobe" {
  import "nodeprobe"
  host_name = "$host"
  $report
}
EOF
done
chown -R "$DAEMON_USER:" "$work/data" "$work/log" "$work/cache" "$work/spool" "$work/run"
icinga2=(icinga2 daemon -c "$etc/icinga2.conf"
         -DConfiguration.ConfigDir="$etc" -DConfiguration.DataDir="$work/data" -DConfiguration.LogDir="$work/log"
         -DConfiguration.CacheDir="$work/cache" -DConfiguration.SpoolDir="$work/spool"
         -DConfiguration.InitRunDir="$work/run" -DConfiguration.RunAsUser="$DAEMON_USER"
         -DConfiguration.RunAsGroup="$DAEMON_USER")
bounded 60 "${icinga2[@]}" --validate >"$work/validate.log" 2>&1 ||
  { cat "$work/validate.log"; fail "icinga2 daemon --validate"; }
! grep -E '^\S+ \S+ \S+ (warning|critical)/' "$work/validate.log" || fail "the configuration check warns"

say "icinga2"
start_daemon "$work/icinga2.out" "${icinga2[@]}"
# The API listens on a port that the system chose, which the log names.
listening() {
  port=$(sed -n "s/.*ApiListener: Started new listener on '\[127.0.0.1\]:\([0-9]*\)'.*/\1/p" \
           "$work/log/icinga2.log" 2>/dev/null | head -n 1) && [ -n "$port" ]
}
wait_for 30 listening || fail "the API did not listen within 30 s: $(cat "$work/icinga2.out")"
echo "icinga2 runs as process $daemon_pid, its API on 127.0.0.1:$port"
printf 'user = "reader:%s"\n' "$password" >"$work/curl.cfg"
api() {
  bounded 10 curl -sS --fail -K "$work/curl.cfg" --cacert "$work/data/certs/ca.crt" \
    --resolve "$NODE:$port:127.0.0.1" -H 'Accept: application/json' "$@" 2>/dev/null
}
services_url="https://$NODE:$port/v1/objects/services?attrs=name&attrs=host_name&attrs=state&attrs=last_check_result"
# Icinga 2's own parse of each host's stored performance data, through its
# console (the script is sent in the query, its spaces encoded as %20).
script='var r = {}; for (s in get_objects(Service)) { if (s.last_check_result) {
  r[s.host_name] = (s.last_check_result.performance_data || []).map(p => parse_performance_data(p)) } }; r'
console_url="https://$NODE:$port/v1/console/execute-script?session=readback&command=$(
  /usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$script")"
query() {
  api -X POST "$console_url" >"$work/parsed.json" &&
    api "$services_url" | "${readback[@]}" icinga2 "$work/parsed.json" "${HOSTS[@]}" >"$work/readback.json" 2>/dev/null
}
wait_for 60 query || fail "no result of every host through the API within 60 s: $(cat "$work/log/icinga2.log")"
stop_daemon

check_untouched "${PACKAGE_DIRS[@]}"

say "read back through the API"
compare_readback "$work/readback.json"
echo "icinga2 test passed"
