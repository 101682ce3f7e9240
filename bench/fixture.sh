# Sourced by the benchmark scenarios: a scratch directory removed at exit with
# every server started here; start_server, which starts one loopback
# server (server.py) and leaves its port in $port; add_nginx_server and
# start_nginx, which serve the same answer from one nginx; mount_fixture_host; a
# host of running runners (runner_names, running_runner_programs, host); and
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

free_port() { # a loopback port that nothing listens on now
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

nginx_servers=()
add_nginx_server() { # [CERT KEY]: one more server of nginx (started by start_nginx); its port goes to $port
  port=$(free_port)
  local tls=""
  [ $# -eq 2 ] && tls=" ssl; ssl_certificate $1; ssl_certificate_key $2"
  nginx_servers+=("server { listen 127.0.0.1:$port$tls; location / { return 200 ok; } }")
}

start_nginx() { # starts one nginx in the foreground with every server added, answering each GET with 200 and "ok"
  local prefix=$work/nginx
  mkdir -p "$prefix/logs"
  {
    echo "daemon off; user root; worker_processes 1; pid $prefix/nginx.pid; error_log $prefix/logs/error.log;"
    echo "events { worker_connections 256; }"
    echo "http { access_log off; client_body_temp_path $prefix; proxy_temp_path $prefix;"
    echo "  fastcgi_temp_path $prefix; uwsgi_temp_path $prefix; scgi_temp_path $prefix;"
    printf '  %s\n' "${nginx_servers[@]}"
    echo "}"
  } > "$prefix/nginx.conf"
  nginx -p "$prefix" -c "$prefix/nginx.conf" >"$prefix/logs/stdout.log" 2>&1 &
  pids+=($!)
  local last=${nginx_servers[-1]#*127.0.0.1:}
  last=${last%%[; ]*}
  for _ in $(seq 100); do
    curl -sk -o /dev/null "http://127.0.0.1:$last/" 2>/dev/null ||
      curl -sk -o /dev/null "https://127.0.0.1:$last/" 2>/dev/null && return
    sleep 0.05
  done
  echo "nginx did not start:" >&2; cat "$prefix/logs/error.log" >&2; exit 1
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

runner_names() { # COUNT: a hosts file naming r1.bench.test to rCOUNT.bench.test, all on 127.0.0.1
  echo "127.0.0.1 localhost" > "$work/hosts"
  for n in $(seq "$1"); do echo "127.0.0.1 r$n.bench.test" >> "$work/hosts"; done
}

running_runner_programs() { # a stand-in systemctl for which every listed unit runs, a fixed df, and PATH
  mkdir -p "$work/bin"
  cat > "$work/bin/systemctl" <<EOS
#!/bin/sh
if [ "\$1" = show ]; then
  printf 'LoadState=loaded\nActiveState=active\nSubState=running\nNRestarts=0\nActiveEnterTimestamp=@1765000000\n'
  exit 0
fi
printf '* %s - runner\n     Active: active (running) since Mon 2026-12-14 10:00:00 UTC; 1 day ago\n' "\$2"
EOS
  chmod +x "$work/bin/systemctl"
  printf '#!/bin/sh\necho "Filesystem Size Used Avail Use%% Mounted on"\n' > "$work/bin/df"
  chmod +x "$work/bin/df"
  export PATH=$work/bin:/usr/bin:/bin
}

host() { # COUNT PORT: COUNT running runners whose server is 127.0.0.1:PORT under its own name
  rm -rf "$work/units"/* "$work/root"/*
  for n in $(seq "$1"); do
    printf '[Service]\nExecStart=/bin/sleep infinity\n' > "$work/units/runner-be-r$n.service"
    mkdir -p "$work/root/telmora/be-r$n/runner/config"
    printf 'url: http://r%s.bench.test:%s\n' "$n" "$2" > "$work/root/telmora/be-r$n/runner/config/config.yml"
  done
}
