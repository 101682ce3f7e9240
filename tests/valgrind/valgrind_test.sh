#!/usr/bin/env bash
# Runs the nodeprobe binary once under valgrind on a fixture host: one running
# runner whose server answers over https, one whose server cannot be reached,
# and one stopped runner. Passes when valgrind finds no error and no definite
# or indirect leak, and the report is the expected one.
# Usage: valgrind_test.sh NODEPROBE_BINARY
# The fixture host lives in a private mount namespace of this script (root needed).
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  # In the private mount namespace: put the fixture over the unit directory
  # and /root, then run.
  work=$2
  mount -t tmpfs -o mode=0755 tmpfs /etc/systemd
  mkdir /etc/systemd/system
  cp "$work"/units/* /etc/systemd/system/
  mount --bind "$work/root" /root
  cd "$work"
  status=0
  env -i PATH="$work/bin" SSL_CERT_FILE="$work/ca.pem" \
    "$VALGRIND" --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --trace-children=no --log-file="$work/valgrind.log" "$work/nodeprobe" >"$work/out" || status=$?
  exit "$status"
fi

binary=${1:?usage: valgrind_test.sh NODEPROBE_BINARY}
VALGRIND=$(command -v valgrind) || { echo "valgrind is not installed (scripts/deps.sh test)" >&2; exit 1; }
export VALGRIND
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "cannot make a private mount namespace here; skipped" >&2
  exit 77
fi

work=$(mktemp -d /tmp/nodeprobe-valgrind-XXXXXX)
server_pid=
cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
# The binary may live under /root, which the fixture covers.
cp "$binary" "$work/nodeprobe"

# A root of our own and a server certificate for 127.0.0.1 signed by it.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=valgrind-test-root \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# An https server on loopback that answers every GET with 200.
openssl s_server -accept 127.0.0.1:0 -cert "$work/server.pem" -key "$work/server.key" -www \
  >"$work/server.log" 2>&1 </dev/null &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the https server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

mkdir -p "$work/units" "$work/bin"
for unit in be-up-runner be-down-runner be-stopped-runner; do
  printf '[Unit]\n' >"$work/units/$unit.service"
done
mkdir -p "$work/root/telmora/be-up-runner/runner/config" "$work/root/telmora/be-down-runner/runner/config"
printf 'server:\n  url: https://127.0.0.1:%s\n' "$port" >"$work/root/telmora/be-up-runner/runner/config/config.yml"
# Nothing listens on port 1 of the loopback address: the connection is refused.
printf 'url: http://127.0.0.1:1\n' >"$work/root/telmora/be-down-runner/runner/config/config.yml"
cat >"$work/bin/systemctl" <<'SCRIPT'
#!/bin/sh
case "$2" in
  *stopped*) printf '     Active: inactive (dead)\n'; exit 3 ;;
  *) printf '     Active: active (running) since Mon 2024-01-01 00:00:00 UTC\n' ;;
esac
SCRIPT
chmod 0755 "$work/bin/systemctl"
for program in ls grep cat df; do
  ln -s "$(command -v "$program")" "$work/bin/$program"
done

status=0
unshare --mount --propagation private "$BASH" "$0" --inside "$work" || status=$?
if [ "$status" -ne 0 ]; then
  echo "run under valgrind failed with status $status; valgrind says:" >&2
  cat "$work/valgrind.log" >&2
  echo "report:" >&2
  cat "$work/out" >&2
  exit 1
fi

expected_tail="[INFO] prepare to check runner status 
RunnerService: be-down-runner.service  status is active running 
The network is not ok,please execute 'curl http://127.0.0.1:1/api/v2/runner/storage/latest?os=linux&arch=amd64' to check it 
RunnerService: be-stopped-runner.service  status is not running , please exeute 'systemctl restart be-stopped-runner.service ' to restart runner service 
RunnerService: be-up-runner.service  status is active running 
Check runner service status finished. "
actual_tail=$(sed -n '/^\[INFO\] prepare to check runner status $/,$p' "$work/out")
if [ "$actual_tail" != "$expected_tail" ]; then
  echo "unexpected report:" >&2
  cat "$work/out" >&2
  grep -E 'ERROR SUMMARY|definitely|indirectly' "$work/valgrind.log" >&2 || true
  exit 1
fi
grep -E 'ERROR SUMMARY|definitely|indirectly' "$work/valgrind.log" || true
