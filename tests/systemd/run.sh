#!/usr/bin/env bash
# Runs nodeprobe against a real systemd: boots a minimal Debian 12 root with
# systemd-nspawn, installs the runner units of units/ into it, starts loopback
# servers for the runners on the host (the container shares the host's
# network), runs the nodeprobe binary inside as an operator would, and checks
# its report line by line and its exit status. Then it installs the shipped
# services from the build tree, holds their `systemd-analyze security` exposure
# below a ceiling, and checks that each one's report, under its sandbox, is the
# report made by hand just before it, and that nodeprobe-metrics' JSON report
# is written and holds to its schema. Then nodeprobe-metrics once more, for
# the unit series that systemd itself gives (check_metrics_in_container).
# Last, the package's whole life (check_package_in_container): the .deb that
# CPack builds from the build tree installed with apt, its metrics service run
# without node_exporter's directory and with it, each report line in the
# journal at its priority, then removed and purged with apt.
#
# Usage: tests/systemd/run.sh <nodeprobe binary> <nodeprobe-metrics binary> <build directory> <cpack>
# Exits 0 on success, 1 on failure, and 77 (skipped) when this machine cannot
# build or boot the container. Must run as root.
#
# The Debian root is built once with debootstrap from apt's own mirror and kept
# in $NODEPROBE_TEST_CACHE (default /var/cache/nodeprobe-tests); every run
# boots a throw-away overlay of it, so the cached root stays clean.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../lib.sh"
# An unforeseen failing command ends the run; say where.
report_unforeseen_failures

readonly SUITE=bookworm
readonly PROBE_PATH='/api/v2/runner/storage/latest?os=linux&arch=amd64'
readonly OPERATOR_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# The packages the root needs beyond minbase: systemd as PID 1, the bus, and
# the libraries a curl/OpenSSL/libidn2 build of nodeprobe loads. Whatever else
# the binary links is found with ldd at run time and added.
readonly BASE_PACKAGES=(systemd systemd-sysv dbus ca-certificates libcurl4 libidn2-0 libssl3
                        libstdc++6 libgcc-s1)

cache_dir=${NODEPROBE_TEST_CACHE:-/var/cache/nodeprobe-tests}
root=$cache_dir/debian12-systemd-root
stamp=$root.stamp

# --- Preconditions --------------------------------------------------------

(($# == 4)) || { echo "usage: $0 <nodeprobe binary> <nodeprobe-metrics binary> <build directory> <cpack>" >&2; exit 2; }
binary=$(realpath "$1")
[ -x "$binary" ] || fail "no nodeprobe binary at $1"
metrics_binary=$(realpath "$2")
[ -x "$metrics_binary" ] || fail "no nodeprobe-metrics binary at $2"
build_dir=$(realpath "$3")
[ -f "$build_dir/cmake_install.cmake" ] || fail "no build tree to install the shipped units from at $3"
cpack=$4
[ -x "$cpack" ] || fail "no cpack at $4"
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, mounts and systemd-nspawn)"
for tool in debootstrap systemd-nspawn nsenter unshare flock timeout mount curl cmake /usr/bin/python3; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh test)"
done

# Re-run in a private mount namespace, so that the overlay and whatever
# debootstrap mounts vanish with this process however it ends.
if [ -z "${NODEPROBE_SYSTEMD_TEST_PRIVATE_NS:-}" ]; then
  unshare --mount --propagation private true 2>/dev/null ||
    skip "cannot make a private mount namespace here"
  NODEPROBE_SYSTEMD_TEST_PRIVATE_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

# --- Clean-up, whatever happens ------------------------------------------

work=$(mktemp -d /tmp/nodeprobe-systemd.XXXXXX)
machine=nodeprobe-test-$$
merged=$work/root
build_pid=''
nspawn_pid=''
container_pid=''
server_pid=''

stop_container() {
  [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null || return 0
  # SIGTERM makes nspawn power the container off in order.
  kill -TERM "$nspawn_pid"
  wait_for 30 eval '! kill -0 "$nspawn_pid" 2>/dev/null' && return 0
  echo "container did not power off; killing it"
  [ -z "$container_pid" ] || kill -KILL "$container_pid" 2>/dev/null
  wait_for 10 eval '! kill -0 "$nspawn_pid" 2>/dev/null' || kill -KILL "$nspawn_pid" 2>/dev/null
}

cleanup() {
  set +e
  # Clean-up steps may fail (a container already gone): no failure report.
  trap - ERR
  # timeout passes the signal on to debootstrap; the half-built root has no
  # stamp and is rebuilt next time.
  [ -z "$build_pid" ] || { kill -TERM "$build_pid"; wait "$build_pid"; }
  stop_container
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  mountpoint -q "$merged" && umount "$merged"
  rm -rf "$work"
  # What nspawn keeps under /run: per-machine entries, and its own
  # directories once no other container uses them (rmdir keeps them if not empty).
  rm -rf "/run/systemd/nspawn/propagate/$machine" "/run/systemd/nspawn/unix-export/$machine"
  rmdir /run/systemd/nspawn/{propagate,unix-export,locks} /run/systemd/nspawn 2>/dev/null
  # A function gets the ERR trap back when it returns (no errtrace), so a
  # last step that failed (a directory still in use) would report a failure.
  return 0
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# --- The cached Debian root -----------------------------------------------

# Prints the URI of the first enabled "deb" source for $SUITE that apt uses,
# from one-line .list files or deb822 .sources files.
apt_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk -v suite="$SUITE" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk -v suite="$SUITE" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = uris = suites = ""; enabled = "yes"
        for (n = 1; n <= NF; n++) {
          line = $n
          if (line ~ /^[ \t]*#/) continue
          key = tolower(line); sub(/:.*/, "", key)
          val = line; sub(/^[^:]*:[ \t]*/, "", val)
          if (key == "types") types = val
          else if (key == "uris") uris = val
          else if (key == "suites") suites = val
          else if (key == "enabled") enabled = tolower(val)
        }
        if (enabled != "no" && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " suite " ")) {
          split(uris, u, /[ \t]+/); print u[1]; exit
        }
      }' "$f"
  done
}

# Prints the Debian package of every shared library that the binaries load.
# A library no package holds is left to the ldd check inside the container.
runtime_packages() {
  local lib one queries=()
  for one in "$binary" "$metrics_binary"; do
    while read -r lib; do
      # dpkg knows each file under one spelling; with merged /usr that may be
      # the /lib or the /usr/lib one.
      queries+=("$lib" "$(realpath "$lib")" "/usr${lib#/usr}" "${lib#/usr}")
    done < <(ldd "$one" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
  done
  ((${#queries[@]})) || return 0
  # One query for all of them: dpkg reads its whole database each time.
  dpkg -S "${queries[@]}" 2>/dev/null | grep -v '^diversion' | sed 's/: \/.*//' | tr ',' '\n' |
    sed 's/^ *//; s/:.*//' | sort -u
}

# True when the root's build completed and every wanted package is installed
# in it (most libraries come in as dependencies of the base packages).
root_is_complete() {
  [ -f "$stamp" ] && [ -d "$root" ] || return 1
  local installed
  installed=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev}\n' "${packages[@]}" \
                2>/dev/null | grep -c '^ii')
  ((installed == ${#packages[@]}))
}

build_root() {
  local mirror log=$cache_dir/debootstrap.log apt_http_proxy=''
  # awk reads to the end: an early exit would break the pipe under pipefail.
  mirror=$(apt_mirror | awk '/^(https?|file):\/\// && !found { print; found = 1 }')
  [ -n "$mirror" ] || skip "no Debian $SUITE mirror in apt's sources to build the container root from"
  # Reach the mirror the way apt does, through apt's proxy if it has one.
  eval "$(apt-config shell apt_http_proxy Acquire::http::Proxy)"
  [ -z "$apt_http_proxy" ] || export http_proxy=$apt_http_proxy
  curl -fsS --max-time 30 -o /dev/null "${mirror%/}/dists/$SUITE/Release" ||
    skip "the Debian mirror $mirror cannot be reached to build the container root"
  say "building the Debian $SUITE root from $mirror (once; kept in $root)"
  rm -rf "$root" "$root.partial" "$stamp"
  # In the background, so that a signal to this script ends the build at once
  # (the EXIT trap stops it) instead of waiting for it.
  timeout 1200 debootstrap --variant=minbase --components=main \
    --include="$(IFS=,; echo "${packages[*]}")" \
    "$SUITE" "$root.partial" "$mirror" >"$log" 2>&1 &
  build_pid=$!
  if ! wait "$build_pid"; then
    build_pid=''
    tail -n 30 "$log"
    fail "debootstrap failed (log: $log)"
  fi
  build_pid=''
  mv "$root.partial" "$root"
  # Written last: a root without its stamp is rebuilt.
  printf '%s\n' "${packages[@]}" >"$stamp.tmp"
  mv "$stamp.tmp" "$stamp"
}

mapfile -t packages < <(printf '%s\n' "${BASE_PACKAGES[@]}"; runtime_packages)
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
mkdir -p "$cache_dir"
# Builders hold the lock exclusively; runs hold it shared, so that no build
# replaces the root under a running container.
exec {lock_fd}>"$cache_dir/.lock"
flock -x -w 600 "$lock_fd" || fail "timed out waiting for $cache_dir/.lock"
started=$SECONDS
if root_is_complete; then
  say "reusing the Debian root in $root"
else
  build_root
  say "root built in $((SECONDS - started)) s"
fi
flock -s "$lock_fd"

# --- A throw-away container -----------------------------------------------


mkdir -p "$merged" "$work/upper" "$work/overlay-work"
if mount -t overlay overlay \
     -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/overlay-work" "$merged" 2>/dev/null; then
  say "container root: overlay of the cached root"
else
  say "container root: a copy of the cached root (overlayfs unavailable)"
  cp -a --reflink=auto "$root/." "$merged/"
fi

/usr/bin/python3 "$here/servers.py" "$work/ports" "$work/requests" &
server_pid=$!
wait_for 10 test -s "$work/ports" || fail "the loopback servers did not start"
read -r open_port closed_port <"$work/ports"
: >"$work/requests"

# The runner units, a drop-in directory, a masked unit, the capital-R runner,
# an ordinary service, and the enablement symlinks.
cp -a "$here/units/." "$merged/etc/systemd/system/"

# Writes the runner configuration that nodeprobe reads for runner $1.
write_runner_config() {
  local dir=$merged/root/telmora/$1/runner/config
  mkdir -p "$dir"
  printf 'runner:\n  name: %s\nserver:\n  url: %s\n' "$1" "$2" >"$dir/config.yml"
}
write_runner_config be-alpha "http://127.0.0.1:$open_port"
write_runner_config be-beta "http://127.0.0.1:$closed_port"

# --- The shipped services, installed as `cmake --install` places them -------

# Installs the build's service units, filled in by the install step for the
# prefix /usr/local (where the binaries are mounted), into the container.
install_shipped_units() {
  local staged=$work/install
  DESTDIR=$staged cmake --install "$build_dir" --prefix /usr/local >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install of $build_dir failed"; }
  mkdir -p "$merged/usr/local/lib/systemd/system"
  cp "$staged"/usr/local/lib/systemd/system/nodeprobe-{check,metrics}.service "$merged/usr/local/lib/systemd/system/"
}
install_shipped_units

# Gives the unreachable runner a configuration owned by another user and
# closed to others, and makes a home directory closed to others: root reads
# that configuration, and df reaches a mount point in that directory, only
# with CAP_DAC_READ_SEARCH, which the services' sandbox must leave them.
close_to_others() {
  chown -R 1000:1000 "$merged/root/telmora/be-beta"
  chmod -R go= "$merged/root/telmora/be-beta"
  mkdir -p "$merged/home/runner/scratch"
  chown -R 1000:1000 "$merged/home/runner"
  chmod 0700 "$merged/home/runner"
}
close_to_others

say "booting systemd in container $machine"
boot_started=$SECONDS
systemd-nspawn -D "$merged" -M "$machine" -b --register=no --keep-unit --console=read-only \
  --bind-ro="$binary:/usr/local/bin/nodeprobe" --bind-ro="$metrics_binary:/usr/local/bin/nodeprobe-metrics" \
  >"$work/console.log" 2>&1 &
nspawn_pid=$!

# Prints the host PID of the process that nspawn runs as the container's
# PID 1 (nspawn's child), once that process runs systemd.
find_container_init() {
  local child
  for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" != systemd ] || { echo "$child"; return 0; }
  done
  return 1
}
container_ready() { container_pid=$(find_container_init) || ! kill -0 "$nspawn_pid" 2>/dev/null; }

show_console() { echo "--- container console:"; tail -n 40 "$work/console.log"; }

wait_for 60 container_ready || { show_console; skip "systemd did not start in the container within 60 s"; }
[ -n "$container_pid" ] || { show_console; skip "systemd-nspawn could not boot the container here"; }

in_container() { nsenter -t "$container_pid" -a "$@"; }

# systemd as PID 1 takes a moment to open its socket; until then systemctl
# fails at once, so ask again. "degraded": runner-be-broken failed on purpose.
system_up() {
  system_state=$(timeout 60 nsenter -t "$container_pid" -a systemctl is-system-running --wait 2>&1)
  [[ "$system_state" == running || "$system_state" == degraded ]]
}
wait_for 90 system_up ||
  { show_console; skip "the container's systemd did not finish booting (state: '${system_state}')"; }
say "container up in $((SECONDS - boot_started)) s (system state: $system_state)"

# --- The units as an operator finds them ----------------------------------

# The state each unit must be in before nodeprobe runs (systemctl is-active).
declare -A unit_state=(
  [runner-be-alpha.service]=active
  [runner-be-beta.service]=active
  [runner-be-broken.service]=failed
  [runner-be-idle.service]=inactive
  [runner-be-masked.service]=inactive
  [runner-be-once.service]=active
  [Runner-be-delta.service]=active
  [plain-worker.service]=active
)
units_settled() {
  local unit
  for unit in "${!unit_state[@]}"; do
    [ "$(in_container systemctl is-active "$unit")" = "${unit_state[$unit]}" ] || return 1
  done
}
if ! wait_for 30 units_settled; then
  for unit in "${!unit_state[@]}"; do
    echo "$unit: $(in_container systemctl is-active "$unit") (want ${unit_state[$unit]})"
  done
  fail "the units did not reach their intended states"
fi

# What the real systemctl answers for each entry, shown for reference: the
# exit status of `systemctl status` and its first line (stdout, else stderr).
say "systemctl status in the container"
for name in $(in_container ls /etc/systemd/system | grep -i runner) runner-be-missing.service; do
  rc=0
  out=$(in_container env -i PATH="$OPERATOR_PATH" systemctl status "$name" 2>"$work/status.err") || rc=$?
  first=${out%%$'\n'*}
  [ -n "$first" ] || first="(stderr) $(sed -n 1p "$work/status.err")"
  printf '   %-28s exit %s  %s\n' "$name" "$rc" "$first"
done

missing_libs=$(in_container ldd /usr/local/bin/nodeprobe /usr/local/bin/nodeprobe-metrics 2>&1 | grep 'not found' || true)
[ -z "$missing_libs" ] || fail "the container root lacks libraries of nodeprobe: $missing_libs"

# --- The report -----------------------------------------------------------

say "running nodeprobe in the container"
rc=0
timeout 120 nsenter -t "$container_pid" -a env -i PATH="$OPERATOR_PATH" HOME=/root \
  /usr/local/bin/nodeprobe >"$work/report" 2>"$work/report.err" || rc=$?
echo "--- report:"
cat "$work/report"
echo "--- end of report (exit status $rc)"

problems=()
problem() { problems+=("$*"); }

((rc == 0)) || problem "exit status is $rc, not 0"
[ ! -s "$work/report.err" ] || problem "it wrote to standard error: $(cat "$work/report.err")"
[ -z "$(tail -c 1 "$work/report")" ] || problem "the report does not end with a line end"

mapfile -t lines <"$work/report"
runner_banner='[INFO] prepare to check runner status '
banner_at=-1
for i in "${!lines[@]}"; do
  [ "${lines[$i]}" != "$runner_banner" ] || { banner_at=$i; break; }
done

# The disk part: banner, heading, df's own report (its figures change from
# run to run), then the blank that closes the report's format.
[ "${lines[0]:-}" = '[INFO] prepare to check disk ' ] || problem "line 1 is not the disk banner"
[ "${lines[1]:-}" = 'check disk output ' ] || problem "line 2 is not the disk heading"
[[ "${lines[2]:-}" == Filesystem* ]] || problem "line 3 is not the heading of df's report"

if ((banner_at < 0)); then
  problem "the runner banner is missing"
else
  ((banner_at >= 4)) && [ "${lines[banner_at - 1]}" = ' ' ] ||
    problem "the disk report does not end in a line holding one blank"

  # The runner part, in the order in which ls lists the unit directory
  # inside the container: one line per listed entry, by what it is.
  declare -A expected_kind=(
    [runner-be-alpha.service]=running
    [runner-be-beta.service]=unreachable
    [runner-be-alpha.service.d]=stopped
    [runner-be-broken.service]=stopped
    [runner-be-idle.service]=stopped
    [runner-be-masked.service]=stopped
    [runner-be-once.service]=silent
  )
  expected=("$runner_banner")
  listed=$(in_container env -i PATH="$OPERATOR_PATH" ls /etc/systemd/system | grep runner)
  for name in $listed; do
    case "${expected_kind[$name]:-}" in
      running) expected+=("RunnerService: $name  status is active running ") ;;
      unreachable)
        expected+=("RunnerService: $name  status is active running ")
        expected+=("The network is not ok,please execute 'curl http://127.0.0.1:$closed_port$PROBE_PATH' to check it ") ;;
      stopped)
        expected+=("RunnerService: $name  status is not running , please exeute 'systemctl restart $name ' to restart runner service ") ;;
      silent) ;;
      *) fail "the container lists $name, which this test does not know" ;;
    esac
  done
  expected+=('Check runner service status finished. ')
  if ! diff -u --label expected --label actual \
         <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${lines[@]:banner_at}") >"$work/diff"; then
    cat "$work/diff"
    problem "the runner part of the report differs from what the units call for"
  fi
fi

# The reachable runner's server got exactly the one probe.
requests=$(cat "$work/requests")
[ "$requests" = "$PROBE_PATH" ] ||
  problem "the reachable server saw requests [${requests//$'\n'/, }], not one GET of $PROBE_PATH"

# --- The shipped services under their sandbox -----------------------------

# The highest `systemd-analyze security` exposure each shipped unit may have:
# the level its settings reach, so that a setting dropped later fails here.
declare -A max_exposure=(
  [nodeprobe-check.service]=3.6
  [nodeprobe-metrics.service]=3.6
)

# Holds the exposure that systemd-analyze rates installed unit $1 at below
# its ceiling, and prints it.
check_exposure() {
  local unit=$1 level
  in_container systemd-analyze security --no-pager "$unit" >"$work/security-$unit" 2>&1 || true
  level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security-$unit")
  say "exposure of $unit: ${level:-none} (at most ${max_exposure[$unit]})"
  if [ -z "$level" ]; then
    cat "$work/security-$unit"
    problem "systemd-analyze security rated no exposure for $unit"
  elif ! awk -v level="$level" -v max="${max_exposure[$unit]}" 'BEGIN { exit !(level <= max) }'; then
    grep '✗' "$work/security-$unit" || true
    problem "$unit is exposed at $level, above ${max_exposure[$unit]}"
  fi
}

# The report in file $1 with the figures of df's lines that move from run to
# run (Used, Avail, Use%) masked; file systems, sizes, mount points and the
# order of the lines stay. The disk report ends at the line holding one blank,
# or, where that line is dropped, at the next banner.
mask_disk_figures() {
  awk '$0 == " " || /^\[INFO\] / { in_disk = 0 }
       in_disk { $3 = $4 = $5 = "-" }
       /^Filesystem / { in_disk = 1 }
       { print }' "$1"
}

# Runs nodeprobe by hand, as the first report above was made, into file $1
# (standard error too, as the unit below keeps both).
report_by_hand() {
  timeout 120 nsenter -t "$container_pid" -a env -i PATH="$OPERATOR_PATH" HOME=/root \
    /usr/local/bin/nodeprobe >"$1" 2>&1 || true
}

# Starts the one-shot unit $1 (systemctl returns once it has ended) with its
# output sent to a file instead of the journal, which drops the blanks at line
# ends, and copies what it printed into file $2. The drop-in changes nothing
# else, so the sandbox is the shipped one.
report_of_unit() {
  local unit=$1 dropin=/run/systemd/system/$1.d
  in_container mkdir -p "$dropin"
  printf '[Service]\nStandardOutput=truncate:/run/%s.report\nStandardError=inherit\n' "$unit" |
    in_container tee "$dropin/report-to-file.conf" >/dev/null
  in_container systemctl daemon-reload
  timeout 300 nsenter -t "$container_pid" -a systemctl start "$unit" 2>"$work/start.err" || cat "$work/start.err"
  in_container cat "/run/$unit.report" >"$2" 2>/dev/null || true
}

# Runs unit $1 right after a report by hand, and compares the two reports
# with df's moving figures masked; the unit must end with status 0.
check_unit_report() {
  local unit=$1 status
  report_by_hand "$work/by-hand-$unit"
  report_of_unit "$unit" "$work/unit-$unit"
  status=$(in_container systemctl show -p ExecMainStatus --value "$unit")
  [ "$status" = 0 ] ||
    problem "$unit ended with status ${status:-unknown} ($(in_container systemctl show -p Result --value "$unit"))"
  if ! diff -u --label "by hand" --label "$unit" <(mask_disk_figures "$work/by-hand-$unit") \
         <(mask_disk_figures "$work/unit-$unit") >"$work/diff-$unit"; then
    cat "$work/diff-$unit"
    problem "the report of $unit differs from the report made by hand"
  fi
}

say "the shipped services"
# A mount point in a directory closed to others, shown in df's report.
in_container mount -t tmpfs -o size=1m runner-scratch /home/runner/scratch
for unit in nodeprobe-check.service nodeprobe-metrics.service; do
  check_exposure "$unit"
done

check_unit_report nodeprobe-check.service

# node_exporter's textfile directory, as its Debian package makes it.
textfile_dir=/var/lib/prometheus/node-exporter
in_container install -d -m 0755 "$textfile_dir"
check_unit_report nodeprobe-metrics.service
in_container grep -qx 'nodeprobe_runner_service_running{unit="runner-be-alpha.service"} 1' "$textfile_dir/nodeprobe.prom" ||
  problem "nodeprobe-metrics.service wrote no metrics file with the runners' findings"
# The JSON report beside it, in the state directory systemd made: readable by
# every user, and holding to the shipped schema.
report=/var/lib/nodeprobe/report.json
modes=$(in_container stat -c '%a %U' /var/lib/nodeprobe "$report" 2>&1 | tr '\n' ' ' || true)
[ "$modes" = "755 root 644 root " ] ||
  problem "the state directory and the JSON report of nodeprobe-metrics.service are: ${modes:-missing}"
if [ -f "$merged$report" ]; then
  /usr/bin/python3 "$here/../data/validate_report.py" "$here/../../packaging/report.schema.json" "$merged$report" ||
    problem "the JSON report of nodeprobe-metrics.service does not hold to its schema"
  grep -q '"unit": "runner-be-alpha.service"' "$merged$report" ||
    problem "the JSON report of nodeprobe-metrics.service does not list runner-be-alpha.service"
fi

# --- nodeprobe-metrics: what systemd itself says about each entry ---------

# Reads one sample of the metrics file $1: the value of the line that begins
# with $2 (name and labels as written), or nothing.
metric_value() { awk -v key="$2" 'index($0, key " ") == 1 { print $2 }' "$1"; }

# Added only after the reports are checked, so that they stay what the
# units above call for: a runner that exits every 2 s under
# Restart=always. nodeprobe-metrics runs twice, some seconds apart; the
# unit's restart counter must grow in between, and every listed entry must
# get the state systemd gives it.
check_metrics_in_container() {
  local dir=/var/tmp/nodeprobe-metrics file first second rc name want
  mkdir -p "$merged$dir"
  cat >"$merged/etc/systemd/system/runner-be-flap.service" <<'EOS'
[Unit]
Description=Runner be-flap: exits every 2 s and is restarted
StartLimitIntervalSec=0

[Service]
ExecStart=/bin/sh -c 'sleep 2; exit 1'
Restart=always
RestartSec=100ms
EOS
  in_container systemctl daemon-reload
  in_container systemctl start runner-be-flap.service
  sleep 5
  file=$merged$dir/nodeprobe.prom
  for run in first second; do
    rc=0
    timeout 120 nsenter -t "$container_pid" -a env -i PATH="$OPERATOR_PATH" HOME=/root \
      /usr/local/bin/nodeprobe-metrics --textfile-dir "$dir" >"$work/metrics-report" 2>"$work/metrics.err" || rc=$?
    ((rc == 0)) || problem "nodeprobe-metrics ($run run) exited with $rc: $(cat "$work/metrics.err")"
    printf -v "$run" '%s' "$(metric_value "$file" 'nodeprobe_runner_service_restarts_total{unit="runner-be-flap.service"}')"
    [ "$run" = second ] || sleep 5
  done
  echo "--- metrics of the second run (unit series):"
  grep '^nodeprobe_runner_service_\(state\|restarts\|active\)' "$file" | grep -v '} 0$' || true
  say "runner-be-flap restarts: $first, then $second"
  [[ "$first" =~ ^[0-9]+$ && "$second" =~ ^[0-9]+$ ]] || problem "no restart counter for runner-be-flap.service"
  [[ "$first" =~ ^[0-9]+$ && "$second" =~ ^[0-9]+$ ]] && ((second > first)) ||
    problem "the restart counter of runner-be-flap.service did not grow ($first, then $second)"
  [ -n "$(metric_value "$file" 'nodeprobe_runner_service_active_since_timestamp_seconds{unit="runner-be-alpha.service"}')" ] ||
    problem "no activation time for runner-be-alpha.service"
  declare -A want_state=(
    [runner-be-alpha.service]=running
    [runner-be-alpha.service.d]=not-found
    [runner-be-broken.service]=failed
    [runner-be-idle.service]=inactive
    [runner-be-masked.service]=masked
    [runner-be-once.service]=exited
  )
  for name in "${!want_state[@]}"; do
    want=${want_state[$name]}
    [ "$(metric_value "$file" "nodeprobe_runner_service_state{unit=\"$name\",state=\"$want\"}")" = 1 ] ||
      problem "$name is not in state $want in the metrics"
  done
  [ -z "$(metric_value "$file" 'nodeprobe_runner_service_running{unit="runner-be-alpha.service.d"}')" ] ||
    problem "the drop-in directory runner-be-alpha.service.d has a running series"
  [ -z "$(metric_value "$file" 'nodeprobe_runner_service_restarts_total{unit="runner-be-alpha.service.d"}')" ] ||
    problem "the drop-in directory runner-be-alpha.service.d has a restart counter"
  # The one show for all listed entries, as nodeprobe-metrics asks it: real
  # systemd answers every entry, a not-found one included, one part each
  # between blank lines, so the series above came from that one call. What
  # it does with a name it refuses is shown (nodeprobe-metrics asks one by
  # one when the call fails).
  local names parts long
  names=$(in_container ls /etc/systemd/system | grep runner)
  parts=$(in_container systemctl show --timestamp=unix -p LoadState,ActiveState,SubState,NRestarts,ActiveEnterTimestamp \
    -- $names | awk 'BEGIN {RS = ""} END {print NR}')
  say "systemctl show for $(wc -w <<<"$names") listed entries: $parts parts"
  [ "$parts" = "$(wc -w <<<"$names")" ] || problem "the show for all listed entries gave $parts parts"
  long=runner-$(printf 'x%.0s' $(seq 300)).service
  rc=0
  in_container systemctl show -p LoadState -- runner-be-alpha.service "$long" >"$work/show-refused" 2>&1 || rc=$?
  say "systemctl show with a name too long among good ones: exit status $rc: $(head -c 200 "$work/show-refused")"
}
check_metrics_in_container

# --- The package's whole life ---------------------------------------------

invocation=''


# Every path on the container's file systems whose name holds "nodeprobe",
# but the journal's: what a purge must bring back to what it was.
nodeprobe_paths() {
  in_container find / /run -xdev -name '*nodeprobe*' -not -path '/var/log/journal/*' 2>/dev/null | LC_ALL=C sort
}

# The invocation ID of the packaged metrics service's last run, from
# systemd's own journal lines about the unit: a one-shot unit that has ended
# may already be unloaded, and systemctl show then knows none.
last_invocation() {
  in_container journalctl -q -n 1 -o json _PID=1 UNIT=nodeprobe-metrics.service |
    sed -n 's/.*"INVOCATION_ID":"\([0-9a-f]*\)".*/\1/p'
}

# What the packaged metrics service's run $invocation wrote to the journal,
# at priorities $1 (journalctl -p). The journal drops the blanks at line
# ends, and with them a line of blanks alone.
run_journal() { in_container journalctl --no-pager -o cat -p "$1" "_SYSTEMD_INVOCATION_ID=$invocation"; }

# True when the journal holds line $1 of the last run. The journal may read
# a stream's last lines after the unit has ended, so callers wait.
journal_has_line() { run_journal debug | grep -qxF -- "$1"; }

# Starts the packaged metrics service and waits for it to end, and for the
# journal to name the run (invocation); true when it succeeded. For a one-shot
# unit systemctl returns when the run has ended, and fails when it failed.
run_packaged_metrics() {
  local previous
  previous=$(last_invocation)
  timeout 300 nsenter -t "$container_pid" -a systemctl start nodeprobe-metrics.service 2>"$work/start.err" ||
    { cat "$work/start.err"; return 1; }
  wait_for 30 eval 'invocation=$(last_invocation); [ -n "$invocation" ] && [ "$invocation" != "$previous" ]' ||
    { echo "the journal names no new run of nodeprobe-metrics.service"; return 1; }
}

# Runs apt with arguments "$@" in the container as an operator would.
container_apt() {
  timeout 300 nsenter -t "$container_pid" -a env -i PATH="$OPERATOR_PATH" DEBIAN_FRONTEND=noninteractive \
    sh -c 'cd /var/tmp && exec apt "$@"' apt "$@"
}

check_package_in_container() {
  local deb textfile_dir=/var/lib/prometheus/node-exporter report=/var/lib/nodeprobe/report.json
  local unit timer before written missing by_hand journal_report warnings expected_warnings dangling started=$SECONDS
  local units=(nodeprobe-check.timer nodeprobe-metrics.timer nodeprobe-check.service nodeprobe-metrics.service)
  say "the package: building it with cpack"
  timeout 300 "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack did not build the package"; }
  deb=$(echo "$work"/package/*.deb)
  [ -f "$deb" ] || fail "cpack built no .deb: $(ls "$work/package")"
  # The package's units only: the ones installed by hand for the checks
  # above go, and so does what their runs left.
  rm -f "$merged"/usr/local/lib/systemd/system/nodeprobe-*.service
  in_container rm -rf /run/systemd/system/nodeprobe-check.service.d /run/systemd/system/nodeprobe-metrics.service.d \
    /var/lib/prometheus /var/lib/nodeprobe /run/nodeprobe-check.service.report /run/nodeprobe-metrics.service.report
  in_container systemctl daemon-reload
  before=$(nodeprobe_paths)
  cp "$deb" "$merged/var/tmp/package.deb"

  say "apt install ./$(basename "$deb")"
  container_apt install -y ./package.deb >"$work/apt-install.log" 2>&1 ||
    { cat "$work/apt-install.log"; fail "apt install of the package failed"; }
  rm -f "$merged/var/tmp/package.deb"
  [ "$(in_container dpkg-query -W -f='${Status}' nodeprobe)" = "install ok installed" ] ||
    problem "apt install did not install nodeprobe"
  for timer in nodeprobe-check.timer nodeprobe-metrics.timer; do
    [ "$(in_container systemctl is-enabled "$timer")" = disabled ] || problem "installing enabled $timer"
  done
  for unit in "${units[@]}"; do
    [ "$(in_container systemctl is-active "$unit")" = inactive ] || problem "installing started $unit"
  done

  say "the packaged metrics service without node_exporter's directory"
  run_packaged_metrics || problem "nodeprobe-metrics.service failed without $textfile_dir"
  [ -f "$merged$report" ] && /usr/bin/python3 "$here/../data/validate_report.py" \
    "$here/../../packaging/report.schema.json" "$merged$report" ||
    problem "without $textfile_dir the service wrote no valid JSON report"
  ! in_container test -e "$textfile_dir" || problem "the service made $textfile_dir"
  written="nodeprobe-metrics: wrote $report"
  missing="nodeprobe-metrics: no metrics file was written: the directory $textfile_dir does not exist"
  wait_for 30 journal_has_line "$written" || problem "the journal lacks '$written'"
  journal_has_line "$missing" || problem "the journal lacks '$missing'"
  echo "--- its journal at warning and above:"
  run_journal warning
  # The report as the journal stores it is the report made by hand, line
  # for line; the findings to act on are warnings, and nothing else is. The
  # flapping runner is left out of both: it restarts every few seconds, so
  # its line depends on the moment of each run, not on the service.
  report_by_hand "$work/by-hand-package"
  sed -i 's/ *$//; /^$/d' "$work/by-hand-package"
  by_hand=$(mask_disk_figures "$work/by-hand-package" | grep -v 'runner-be-flap\.service')
  run_journal debug | grep -v '^nodeprobe-metrics: ' >"$work/journal-report" || true
  journal_report=$(mask_disk_figures "$work/journal-report" | grep -v 'runner-be-flap\.service')
  diff -u --label "by hand" --label "the journal" <(echo "$by_hand") <(echo "$journal_report") ||
    problem "the report in the journal differs from the report made by hand"
  expected_warnings=$(grep -E 'status is not running|The network is not ok' <<<"$by_hand")
  warnings=$(run_journal warning | grep -v 'runner-be-flap\.service')
  [ -n "$expected_warnings" ] && [ "$warnings" = "$expected_warnings" ] ||
    problem "journalctl -p warning shows:"$'\n'"$warnings"$'\n'"and not:"$'\n'"$expected_warnings"

  say "the packaged metrics service with node_exporter's directory"
  in_container install -d -m 0755 "$textfile_dir"
  run_packaged_metrics || problem "nodeprobe-metrics.service failed with $textfile_dir"
  in_container grep -qx 'nodeprobe_runner_service_running{unit="runner-be-alpha.service"} 1' \
    "$textfile_dir/nodeprobe.prom" || problem "with $textfile_dir the service wrote no metrics file"
  written="nodeprobe-metrics: wrote $textfile_dir/nodeprobe.prom and $report"
  wait_for 30 journal_has_line "$written" || problem "the journal lacks '$written'"
  ! journal_has_line "$missing" || problem "with $textfile_dir the journal says '$missing'"

  say "apt remove nodeprobe, both timers enabled and running"
  dangling=$(in_container find /etc/systemd -xtype l | LC_ALL=C sort)
  in_container systemctl enable --now nodeprobe-check.timer nodeprobe-metrics.timer >/dev/null 2>&1 ||
    problem "the timers could not be enabled"
  container_apt remove -y nodeprobe >"$work/apt-remove.log" 2>&1 ||
    { cat "$work/apt-remove.log"; problem "apt remove nodeprobe failed"; }
  for unit in "${units[@]}"; do
    [ "$(in_container systemctl is-active "$unit")" = inactive ] || problem "$unit is still active after removal"
  done
  [ -z "$(in_container find /etc/systemd -name 'nodeprobe-*')" ] ||
    problem "removal left: $(in_container find /etc/systemd -name 'nodeprobe-*')"
  [ "$(in_container find /etc/systemd -xtype l | LC_ALL=C sort)" = "$dangling" ] ||
    problem "dangling links after removal: $(in_container find /etc/systemd -xtype l)"
  ! in_container test -e "$textfile_dir/nodeprobe.prom" || problem "removal left $textfile_dir/nodeprobe.prom"
  [ "$(in_container dpkg-query -W -f='${Status}' nodeprobe)" = "deinstall ok config-files" ] ||
    problem "after apt remove dpkg lists nodeprobe as '$(in_container dpkg-query -W -f='${Status}' nodeprobe)'"

  say "apt purge nodeprobe"
  container_apt purge -y nodeprobe >"$work/apt-purge.log" 2>&1 ||
    { cat "$work/apt-purge.log"; problem "apt purge nodeprobe after apt remove failed"; }
  diff -u --label "before installing" --label "after purging" <(echo "$before") <(nodeprobe_paths) ||
    problem "the purge left paths that were not there before the package was installed"
  ! in_container dpkg-query -W nodeprobe >/dev/null 2>&1 || problem "dpkg still knows nodeprobe after the purge"
  say "the package's life in the container took $((SECONDS - started)) s"
}
check_package_in_container

if ((${#problems[@]})); then
  printf 'FAILED: %s\n' "${problems[@]}"
  exit 1
fi
say "passed"
