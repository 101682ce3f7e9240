#!/usr/bin/env bash
# Builds the Debian package from a finished build tree and checks it the way a
# host would meet it: lintian finds no error, its dependencies are the shared
# libraries the binary loads and are met here, it installs into a scratch root
# with dpkg (its own package database: the host's is never touched), the
# installed command runs, its manual page reads cleanly with man, the shipped
# systemd units verify, an upgrade keeps an enabled timer, removing the
# package takes away the timers' links and the metrics file, and purging it
# leaves nothing behind.
#
# Usage: package_test.sh CPACK BUILD_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/../tests/lib.sh"

cpack=$1
build=$2
version=$3

work=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT


say "cpack"
bounded 300 "$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
debs=("$work/out"/*.deb)
((${#debs[@]} == 1)) && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "built $(basename "$deb")"

say "control fields"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = nodeprobe ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is '$version'"
[ "$(field Section)" = admin ] || fail "Section is '$(field Section)'"
depends=$(field Depends)
echo "Depends: $depends"
[ -n "$depends" ] || fail "no Depends field: the shared library dependencies were not derived"
# The maintainer scripts that stop, disable and clean up (none enables or
# starts a unit: see the scratch root below), executable, and valid sh.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv | awk '$NF ~ /(pre|post)(inst|rm)$/ { print $1, $NF }' | LC_ALL=C sort -k 2)
[ "$scripts" = "-rwxr-xr-x ./postinst"$'\n'"-rwxr-xr-x ./postrm"$'\n'"-rwxr-xr-x ./prerm" ] ||
  fail "the maintainer scripts are: $scripts"
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in postinst prerm postrm; do
  sh -n "$work/control/$script" || fail "$script is not valid sh"
done

say "contents"
mkdir "$work/x"
dpkg-deb -x "$deb" "$work/x"
expected="./usr/bin/nodeprobe
./usr/bin/nodeprobe-metrics
./usr/lib/nagios/plugins/check_nodeprobe
./usr/lib/systemd/system/nodeprobe-check.service
./usr/lib/systemd/system/nodeprobe-check.timer
./usr/lib/systemd/system/nodeprobe-metrics.service
./usr/lib/systemd/system/nodeprobe-metrics.timer
./usr/share/doc/nodeprobe/changelog.gz
./usr/share/doc/nodeprobe/copyright
./usr/share/doc/nodeprobe/examples/alertmanager.yml
./usr/share/doc/nodeprobe/examples/check_nodeprobe.icinga2.conf
./usr/share/doc/nodeprobe/examples/check_nodeprobe.nagios.cfg
./usr/share/doc/nodeprobe/examples/check_nodeprobe.nrpe.cfg
./usr/share/doc/nodeprobe/examples/nodeprobe-alerts.yml
./usr/share/doc/nodeprobe/examples/nodeprobe-fleet-alerts.yml
./usr/share/doc/nodeprobe/examples/prometheus-global.yml
./usr/share/doc/nodeprobe/examples/prometheus-shard.yml
./usr/share/doc/nodeprobe/examples/zabbix_template_nodeprobe.yaml
./usr/share/man/man1/check_nodeprobe.1.gz
./usr/share/man/man1/nodeprobe-metrics.1.gz
./usr/share/man/man1/nodeprobe.1.gz
./usr/share/man/man7/nodeprobe-alerts.7.gz
./usr/share/nodeprobe/report.schema.json"
actual=$(cd "$work/x" && find . -not -type d | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "unexpected contents:"$'\n'"$actual"
for command in usr/bin/nodeprobe usr/bin/nodeprobe-metrics usr/lib/nagios/plugins/check_nodeprobe; do
  file -b "$work/x/$command" | grep -q ', stripped' ||
    fail "$command not stripped: $(file -b "$work/x/$command")"
done
# The report's schema as in the source, and a schema that validators accept.
schema=$work/x/usr/share/nodeprobe/report.schema.json
cmp -s "$schema" "$(dirname "$0")/report.schema.json" || fail "the packaged report schema differs from the source's"
[ "$(stat -c %a "$schema")" = 644 ] || fail "the report schema has mode $(stat -c %a "$schema")"
/usr/bin/python3 -c 'import json, sys, jsonschema; jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1])))' \
  "$schema" || fail "the packaged report schema is no valid JSON Schema"
[ "$(field Suggests)" = prometheus-node-exporter ] || fail "Suggests is '$(field Suggests)'"
for gz in usr/share/man/man1/nodeprobe.1.gz usr/share/man/man1/nodeprobe-metrics.1.gz \
          usr/share/man/man1/check_nodeprobe.1.gz usr/share/man/man7/nodeprobe-alerts.7.gz \
          usr/share/doc/nodeprobe/changelog.gz; do
  info=$(file -b "$work/x/$gz")
  case $info in
    *"max compression"*) ;;
    *) fail "$gz not compressed with gzip -9: $info" ;;
  esac
  case $info in
    *"last modified"* | *" was "*) fail "$gz keeps a name or time stamp: $info" ;;
  esac
done
grep -qx 'License: Apache-2.0' "$work/x/usr/share/doc/nodeprobe/copyright" ||
  fail "the copyright file does not name the Apache License 2.0"
changelog_version=$(zcat "$work/x/usr/share/doc/nodeprobe/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] || fail "changelog's latest version is '$changelog_version'"

say "monitoring daemon examples"
# Each names the plugin where Debian's daemons look for plugins (PluginDir and
# $USER1$ are /usr/lib/nagios/plugins there; NRPE's command names it by its
# path), and the Icinga 2 arguments are options the plugin has.
examples=$work/x/usr/share/doc/nodeprobe/examples
for example in check_nodeprobe.icinga2.conf check_nodeprobe.nagios.cfg check_nodeprobe.nrpe.cfg zabbix_template_nodeprobe.yaml; do
  [ "$(stat -c %a "$examples/$example")" = 644 ] || fail "$example has mode $(stat -c %a "$examples/$example")"
done
grep -qF 'command = [ PluginDir + "/check_nodeprobe" ]' "$examples/check_nodeprobe.icinga2.conf" ||
  fail "the Icinga 2 CheckCommand does not run PluginDir/check_nodeprobe"
grep -qx '  command_line  \$USER1\$/check_nodeprobe' "$examples/check_nodeprobe.nagios.cfg" ||
  fail "the Nagios command does not run \$USER1\$/check_nodeprobe"
grep -q '^command\[check_nodeprobe\]=/usr/lib/nagios/plugins/check_nodeprobe ' "$examples/check_nodeprobe.nrpe.cfg" ||
  fail "the NRPE command does not run /usr/lib/nagios/plugins/check_nodeprobe"
# The plugin ends with UNKNOWN (3) after --help, as after any run that checks nothing.
plugin_help=$(bounded 30 "$work/x/usr/lib/nagios/plugins/check_nodeprobe" --help || true)
grep -q '^Usage: check_nodeprobe' <<<"$plugin_help" || fail "the packaged plugin's --help: $plugin_help"
for option in $(grep -oE '^    "--[a-z-]+"' "$examples/check_nodeprobe.icinga2.conf" | tr -d ' "'); do
  grep -qF -- "$option" <<<"$plugin_help" || fail "the Icinga 2 CheckCommand maps $option, which the plugin lacks"
done

say "dependencies match the libraries the binary links against"
# Each library that the binary names itself (not those its libraries pull in)
# must come from a package named in Depends; the loader says where it found
# each one, and dpkg knows merged-/usr paths under either spelling.
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
libs_checked=0
for binary in "$work/x/usr/bin/nodeprobe" "$work/x/usr/bin/nodeprobe-metrics" \
              "$work/x/usr/lib/nagios/plugins/check_nodeprobe"; do
while read -r lib; do
  libs_checked=$((libs_checked + 1))
  owner=""
  for path in "$lib" "/usr$lib" "${lib#/usr}"; do
    owner=$(dpkg-query -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no package owns $lib"
  grep -qxF -- "$owner" <<<"$depended" || fail "$lib comes from $owner, which Depends lacks"
done < <(ldd "$binary" | awk -v needed="$(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')" '
  BEGIN { n = split(needed, names, "\n"); for (i = 1; i <= n; i++) want[names[i]] = 1 }
  $2 == "=>" && ($1 in want) && $3 ~ /^\// { print $3 }')
done
((libs_checked > 0)) || fail "found no library that the binary links against"
bounded 60 dpkg-checkbuilddeps -d "$depends" /dev/null >/dev/null ||
  fail "Depends is not met on this host: $depends"

say "lintian"
# Warnings are shown but accepted; an error fails the test.
lintian_status=0
bounded 300 lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v 'root privileges is not recommended' "$work/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors (status $lintian_status)"

say "install into a scratch root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
# The scratch database holds no libc6 or libcurl4: dependencies were checked
# against the host above, so they are waived here. The maintainer scripts run
# without a chroot (the scratch root has no shell), with DPKG_ROOT naming the
# scratch root, as dpkg runs them for an installation into another root: they
# touch nothing outside it and leave the host's systemd alone.
scratch_dpkg() {
  bounded 120 dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --force-depends \
    --force-script-chrootless "$@"
}
scratch_dpkg -i "$deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log" >&2; fail "dpkg -i into the scratch root failed"; }
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' nodeprobe)" = "install ok installed" ] ||
  fail "the scratch root does not list nodeprobe as installed"
installed=$root/usr/bin/nodeprobe
[ -x "$installed" ] || fail "$installed is missing or not executable"
# Nothing enabled: no link made under /etc.
[ ! -e "$root/etc" ] || fail "installing made: $(cd "$root" && find etc)"

say "run the installed binary"
# A clean environment, with both proxies on a closed loopback port: should the
# host have running runners, their probes can only go to loopback.
run_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C
         HTTP_PROXY=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9)
# In a private mount namespace the unit directory is an empty tmpfs, so that the
# report does not depend on this host's services.
isolated=no
if unshare --mount --propagation private true 2>/dev/null; then
  isolated=yes
  run=(unshare --mount --propagation private
       sh -c 'mount -t tmpfs -o mode=0755 nodeprobe-test /etc/systemd/system && exec "$0"' "$installed")
else
  echo "note: cannot make a private mount namespace here; running against the host's unit directory"
  run=("$installed")
fi
status=0
bounded 120 "${run_env[@]}" "${run[@]}" </dev/null >"$work/report.txt" 2>"$work/report.err" || status=$?
echo "exit status $status; report:"
cat "$work/report.txt"
((status == 0 || status == 1)) || fail "the installed binary ended with status $status: $(cat "$work/report.err")"
[ "$(head -n 1 "$work/report.txt")" = "[INFO] prepare to check disk " ] ||
  fail "first line is not the disk banner"
if [ "$isolated" = yes ]; then
  ((status == 0)) || fail "exit status $status with an empty unit directory"
  tail -n 3 "$work/report.txt" >"$work/tail.txt"
  printf '%s\n' "[INFO] prepare to check runner status " "grep run error exit status 1 " \
    "Check runner service status finished. " | cmp -s - "$work/tail.txt" ||
    fail "the report does not end as it should for a host with no runner service"
fi

say "manual page"
manroot=$root/usr/share/man
page=$(MANPATH="$manroot" bounded 60 man -w nodeprobe) || fail "man does not find nodeprobe in $manroot"
[ "$page" = "$manroot/man1/nodeprobe.1.gz" ] || fail "man found '$page'"
MANPATH="$manroot" MANWIDTH=80 LC_ALL=C.UTF-8 bounded 60 man --warnings -P cat nodeprobe \
  >"$work/man.txt" 2>"$work/man.err" || fail "man nodeprobe failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man reports problems: $(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -q "^$section\$" "$work/man.txt" || fail "the manual page lacks the section $section"
done
# A few of the report's texts, which must appear exactly as the command prints them.
for text in "check disk  err " "RunnerService: unit  status is not running , please exeute 'systemctl restart unit '" \
            "The network is not ok,please execute 'curl probe-address' to check it" \
            "Check runner service status finished."; do
  grep -qF -- "$text" "$work/man.txt" || fail "the manual page does not quote: $text"
done
MANPATH="$manroot" MANWIDTH=80 LC_ALL=C.UTF-8 bounded 60 man --warnings -P cat nodeprobe-metrics \
  >"$work/man-metrics.txt" 2>"$work/man.err" || fail "man nodeprobe-metrics failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man nodeprobe-metrics reports problems: $(cat "$work/man.err")"
MANPATH="$manroot" MANWIDTH=80 LC_ALL=C.UTF-8 bounded 60 man --warnings -P cat check_nodeprobe \
  >"$work/man-plugin.txt" 2>"$work/man.err" || fail "man check_nodeprobe failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man check_nodeprobe reports problems: $(cat "$work/man.err")"
for section in OPTIONS STATES OUTPUT "EXIT STATUS" FILES EXAMPLES; do
  grep -q "^$section\$" "$work/man-plugin.txt" || fail "check_nodeprobe(1) lacks the section $section"
done
MANPATH="$manroot" MANWIDTH=80 LC_ALL=C.UTF-8 bounded 60 man --warnings -P cat 7 nodeprobe-alerts \
  >"$work/man-alerts.txt" 2>"$work/man.err" || fail "man 7 nodeprobe-alerts failed: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man 7 nodeprobe-alerts reports problems: $(cat "$work/man.err")"
grep -q "^ALERTS\$" "$work/man-alerts.txt" || fail "nodeprobe-alerts(7) lacks the section ALERTS"
for page in man1/nodeprobe.1 man1/nodeprobe-metrics.1 man1/check_nodeprobe.1 man7/nodeprobe-alerts.7; do
  name=${page#*/}
  zcat "$manroot/$page.gz" >"$work/$name"
  LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$work/$name" 2>"$work/groff.err" || true
  [ ! -s "$work/groff.err" ] || fail "groff warns on $name: $(cat "$work/groff.err")"
  mandoc -Tlint -W warning "$work/$name" || fail "mandoc finds problems in $name"
done
# The installed rules have their runbook links filled in.
for rules in "$root"/usr/share/doc/nodeprobe/examples/nodeprobe{,-fleet}-alerts.yml; do
  grep -q 'runbook_url: "[a-z]*://' "$rules" || fail "$rules has no runbook links"
  ! grep -q '@[A-Z_]*@' "$rules" || fail "$rules keeps a CMake placeholder"
done

say "run the installed plugin"
# Without a report it says so and exits UNKNOWN; it starts without any
# library beyond the C and C++ runtimes.
plugin=$root/usr/lib/nagios/plugins/check_nodeprobe
plugin_status=0
plugin_out=$(bounded 30 env -i "$plugin" --report "$work/none.json") || plugin_status=$?
((plugin_status == 3)) || fail "the installed plugin ended with status $plugin_status without a report"
[ "$plugin_out" = "NODEPROBE UNKNOWN - no report at $work/none.json" ] || fail "the plugin printed: $plugin_out"
needed=$(objdump -p "$plugin" | awk '$1 == "NEEDED" { print $2 }' | LC_ALL=C sort | tr '\n' ' ')
[ "$needed" = "libc.so.6 libgcc_s.so.1 libm.so.6 libstdc++.so.6 " ] || fail "the plugin links: $needed"

say "systemd units"
units=$root/usr/lib/systemd/system
grep -qx "ExecStart=/usr/bin/nodeprobe" "$units/nodeprobe-check.service" ||
  fail "the service does not run /usr/bin/nodeprobe"
grep -qx "Type=oneshot" "$units/nodeprobe-check.service" || fail "the service is not Type=oneshot"
grep -qx "Persistent=true" "$units/nodeprobe-check.timer" || fail "the timer is not persistent"
grep -qx "ExecStart=/usr/bin/nodeprobe-metrics --textfile-dir-optional --report-file /var/lib/nodeprobe/report.json" \
  "$units/nodeprobe-metrics.service" ||
  fail "the metrics service does not run /usr/bin/nodeprobe-metrics writing the JSON report, the metrics where node_exporter is"
grep -qx "StateDirectory=nodeprobe" "$units/nodeprobe-metrics.service" ||
  fail "the metrics service does not have systemd make the report's directory"
grep -q "^TimeoutStartSec=" "$units/nodeprobe-metrics.service" || fail "the metrics service has no start time-out"
# systemd-analyze checks that ExecStart exists on this host, so the check runs on
# copies that name the binary in the scratch root; any message is a failure.
mkdir "$work/units"
for service in nodeprobe-check nodeprobe-metrics; do
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$units/$service.service" >"$work/units/$service.service"
  cp "$units/$service.timer" "$work/units/"
done
(cd "$work/units" && SYSTEMD_UNIT_PATH="$work/units:/lib/systemd/system" \
  bounded 60 systemd-analyze verify --man=no nodeprobe-check.service nodeprobe-check.timer \
    nodeprobe-metrics.service nodeprobe-metrics.timer) \
  >"$work/verify.log" 2>&1 || fail "systemd-analyze verify failed: $(cat "$work/verify.log")"
[ ! -s "$work/verify.log" ] || fail "systemd-analyze verify: $(cat "$work/verify.log")"

# What a host that used the package has: the metrics timer enabled by the
# administrator, the metrics file, a temporary file of a killed run and
# another exporter's file beside them, and the JSON report.
wants=$root/etc/systemd/system/timers.target.wants
textfile_dir=$root/var/lib/prometheus/node-exporter
mkdir -p "$wants" "$textfile_dir" "$root/var/lib/nodeprobe"
ln -s /usr/lib/systemd/system/nodeprobe-metrics.timer "$wants/nodeprobe-metrics.timer"
for file in nodeprobe.prom .nodeprobe.prom.Ab12Cd other.prom; do echo "# $file" >"$textfile_dir/$file"; done
echo '{}' >"$root/var/lib/nodeprobe/report.json"
package_status() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' nodeprobe 2>/dev/null || true; }
# What is left outside dpkg's database: every entry but directories.
left_files() { (cd "$root" && find . -not -type d -not -path './var/lib/dpkg/*' | LC_ALL=C sort); }

say "upgrade keeps what the administrator enabled"
scratch_dpkg -i "$deb" >"$work/dpkg-upgrade.log" 2>&1 ||
  { cat "$work/dpkg-upgrade.log" >&2; fail "installing the package again failed"; }
[ -L "$wants/nodeprobe-metrics.timer" ] || fail "an upgrade disabled the metrics timer"
[ ! -e "$wants/nodeprobe-check.timer" ] || fail "an upgrade enabled the check timer"

say "remove"
scratch_dpkg -r nodeprobe >"$work/dpkg-remove.log" 2>&1 ||
  { cat "$work/dpkg-remove.log" >&2; fail "dpkg -r in the scratch root failed"; }
# Left until purge: the JSON report, deb-systemd-helper's records, and the
# other exporter's file, which is not the package's.
expected_left="./var/lib/nodeprobe/report.json
./var/lib/prometheus/node-exporter/other.prom
./var/lib/systemd/deb-systemd-helper-enabled/nodeprobe-check.timer.dsh-also
./var/lib/systemd/deb-systemd-helper-enabled/nodeprobe-metrics.timer.dsh-also"
[ "$(left_files)" = "$expected_left" ] || fail "after removal these are left:"$'\n'"$(left_files)"
[ ! -e "$root/etc/systemd/system/timers.target.wants" ] || fail "removal left timers.target.wants"
# A postrm keeps the removed package known to dpkg, so that it can be purged.
[ "$(package_status)" = "deinstall ok config-files" ] ||
  fail "after removal the scratch root lists nodeprobe as '$(package_status)'"

say "purge"
scratch_dpkg -P nodeprobe >"$work/dpkg-purge.log" 2>&1 ||
  { cat "$work/dpkg-purge.log" >&2; fail "dpkg -P in the scratch root failed"; }
[ "$(left_files)" = ./var/lib/prometheus/node-exporter/other.prom ] ||
  fail "after purge these are left:"$'\n'"$(left_files)"
[ ! -e "$root/var/lib/nodeprobe" ] || fail "purge left /var/lib/nodeprobe"
case $(package_status) in
  "" | *not-installed) ;;
  *) fail "after purge the scratch root still lists nodeprobe as '$(package_status)'" ;;
esac
echo "package test passed"
