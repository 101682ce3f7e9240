# Sourced by the benchmark scenarios: a scratch directory removed at exit with
# every server started here; start_server, which starts one loopback
# server (server.py) and leaves its port in $port; mount_fixture_host; and
# median_of, the median wall time of a command.
work=$(mktemp -d /tmp/nodeprobe-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_server() { # NAME [ARGS]: starts a loopback server; its port goes to $port
  local portfile=$work/$1.port
  "$here/server.py" "$portfile" "${@:2}" >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
  [ -s "$portfile" ] || { echo "server $1 did not start" >&2; exit 1; }
  port=$(cat "$portfile")
}

median_of() { # RUNS COMMAND...: the median wall time in ms
  local n=$1; shift
  for _ in $(seq "$n"); do
    local start end
    start=$(date +%s%N); "$@" >/dev/null 2>&1 || true; end=$(date +%s%N)
    echo $(((end - start) / 1000000))
  done | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'
}

mount_fixture_host() { # puts $work's units, root, hosts and a loopback-only resolv.conf in place
  mount --bind "$work/units" /etc/systemd/system
  mount --bind "$work/root" /root
  mount --bind "$work/hosts" /etc/hosts
  # Names resolve from the private hosts file only; nothing leaves the machine.
  echo "nameserver 127.0.0.1" > "$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
}
