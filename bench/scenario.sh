#!/usr/bin/env bash
# One benchmark scenario on a fixture host. Runs inside a private mount
# namespace (see run.sh): the unit directory, /root, /etc/hosts and the trust
# store under /etc/ssl/certs are replaced by fixtures for this process only.
# Usage: scenario.sh BINARY main|empty
set -euo pipefail
binary=$1 scenario=$2
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_RUNS:-20} warmup=${BENCH_WARMUP:-3}
# The runners' servers: one nginx (the default), or one server.py each.
server=${BENCH_SERVER:-nginx}
# shellcheck source=fixture.sh
. "$here/fixture.sh"
mkdir -p "$work"/{units,root,bin,state,ssl}

# A private root and a certificate for every *.bench.test host, installed the
# way an operator installs a private root: a file and its hash link in
# /etc/ssl/certs, and the root appended to the bundle.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-root \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=bench.test -keyout "$work/srv.key" \
  -out "$work/srv.csr" 2>/dev/null
printf 'subjectAltName=DNS:*.bench.test\n' > "$work/san.ext"
openssl x509 -req -in "$work/srv.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/srv.pem" 2>/dev/null
cp -a /etc/ssl/certs/. "$work/ssl/"
cp "$work/ca.pem" "$work/ssl/bench-root.pem"
ln -s bench-root.pem "$work/ssl/$(openssl x509 -hash -noout -in "$work/ca.pem").0"
cat "$work/ca.pem" >> "$work/ssl/ca-certificates.crt"
mount --bind "$work/ssl" /etc/ssl/certs

# Units: eight runners (six running: three over http, three over https; two
# stopped) and one ordinary service, in the main scenario; only the ordinary
# service in the empty one.
printf '[Unit]\nDescription=ordinary\n' > "$work/units/cron.service"
echo "127.0.0.1 localhost" > "$work/hosts"
urls=()
if [ "$scenario" = main ]; then
  for n in 1 2 3 4 5 6 7 8; do
    unit=runner-be-r$n.service
    printf '[Service]\nExecStart=/bin/sleep infinity\n' > "$work/units/$unit"
    if [ $n -le 6 ]; then
      echo running > "$work/state/$unit"
      scheme=http tls=()
      [ $n -le 3 ] || scheme=https tls=("$work/srv.pem" "$work/srv.key")
      if [ "$server" = nginx ]; then add_nginx_server "${tls[@]}"; else start_server r$n "${tls[@]}"; fi
      url=$scheme://r$n.bench.test:$port
      echo "127.0.0.1 r$n.bench.test" >> "$work/hosts"
      mkdir -p "$work/root/telmora/be-r$n/runner/config"
      printf 'name: be-r%s\nurl: %s\ntoken: x\n' $n "$url" \
        > "$work/root/telmora/be-r$n/runner/config/config.yml"
      urls+=("$url/api/v2/runner/storage/latest?os=linux&arch=amd64")
    else
      echo stopped > "$work/state/$unit"
    fi
  done
fi
[ "$server" = nginx ] && [ ${#nginx_servers[@]} -gt 0 ] && start_nginx
mount_fixture_host

# A stand-in for systemctl: the state of each unit comes from a fixture file.
cat > "$work/bin/systemctl" <<EOS
#!/bin/sh
state=\$(cat "$work/state/\$2" 2>/dev/null)
if [ "\$state" = running ]; then
  printf '* %s - runner\n     Loaded: loaded (/etc/systemd/system/%s; enabled)\n     Active: active (running) since Mon 2026-12-14 10:00:00 UTC; 1 day ago\n' "\$2" "\$2"
  exit 0
fi
printf '* %s - runner\n     Loaded: loaded (/etc/systemd/system/%s; disabled)\n     Active: inactive (dead)\n' "\$2" "\$2"
exit 3
EOS
chmod +x "$work/bin/systemctl"
export PATH=$work/bin:/usr/bin:/bin

# The floor: the same child commands in the same order, and one curl process
# for all the GETs, with no logic around them.
{
  echo '#!/bin/sh'
  echo 'df -hl >/dev/null'
  echo 'ls /etc/systemd/system | grep runner >/dev/null'
  if [ "$scenario" = main ]; then
    for n in 1 2 3 4 5 6 7 8; do
      echo "systemctl status runner-be-r$n.service >/dev/null"
      [ $n -le 6 ] && echo "cat /root/telmora/be-r$n/runner/config/config.yml | grep url >/dev/null"
    done
    printf 'curl -s'
    for url in "${urls[@]}"; do printf " -o /dev/null '%s'" "$url"; done
    echo
  fi
} > "$work/floor.sh"

chmod +x "$work/floor.sh"
script=$here/job.sh

# Every variant must give the same report before it is timed.
# (The disk figures may move between two runs, so the reports are compared
# from the runner banner on.)
runners_part() { sed -n '/prepare to check runner status/,$p'; }
report=$("$binary")
if [ "$("$script" | runners_part)" != "$(runners_part <<<"$report")" ]; then
  echo "the script's report differs from the tool's:" >&2
  diff <("$script" | runners_part) <(runners_part <<<"$report") >&2 || true
  exit 1
fi
if [ "$scenario" = main ] && grep -q 'not ok' <<<"$report"; then
  echo "a server of the fixture was not reachable:" >&2; echo "$report" >&2; exit 1
fi

echo "== scenario: $scenario ($runs runs after $warmup warm-up, alternating; servers: $server)"
# BENCH_BASELINE_TOOL names an earlier build of nodeprobe, timed beside the others.
baseline=()
[ -z "${BENCH_BASELINE_TOOL:-}" ] || baseline=("baseline=$BENCH_BASELINE_TOOL")
"$here/measure.py" "$runs" "$warmup" "tool=$binary" "floor=$work/floor.sh" "script=$script" "${baseline[@]}"
rss=$(/usr/bin/time -v "$binary" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "  tool peak resident memory: $rss KiB"
if [ "$scenario" = main ]; then
  # For comparison: one curl process making the same GETs, as in the floor.
  curl_rss=$(/usr/bin/time -v sh -c "$(tail -n 1 "$work/floor.sh")" 2>&1 >/dev/null |
    sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "  curl (the floor's GETs) peak resident memory: $curl_rss KiB"
fi
valgrind --tool=callgrind --trace-children=no --callgrind-out-file="$work/callgrind.out" \
  "$binary" >/dev/null 2>"$work/callgrind.log" || true
instructions=$(sed -n 's/.*Collected : //p' "$work/callgrind.log")
echo "  tool instructions (own process, callgrind): $instructions"
