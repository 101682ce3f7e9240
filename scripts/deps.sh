#!/usr/bin/env bash
# Installs, through apt-get, whichever of the named package groups' packages
# are missing. Usage: scripts/deps.sh build|package|unit|test|bench...
set -euo pipefail

build_packages=(g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev libidn2-dev prometheus-cpp-dev
                nlohmann-json3-dev ca-certificates)
# The quick loop's unit tests: googletest; check_nodeprobe's tests validate
# their report files against the shipped schema with Debian's jsonschema.
unit_packages=(googletest libgtest-dev libgmock-dev python3-jsonschema)
# Everything else: the real servers and proxies that the probe and end-to-end
# tests start (http_server.py runs on python3; openssl makes the test CA;
# python3-jsonschema checks the JSON reports against their schema), the
# package, container, valgrind, fuzzing, Prometheus and Alertmanager tools
# (amtool comes with prometheus-alertmanager; the rules' and Alertmanager
# example's tests are Python with python3-yaml); strace holds
# nodeprobe-metrics in the middle of writing for the signal tests; the two
# monitoring daemons run check_nodeprobe, and NRPE (nagios-nrpe-server) runs
# it for check_nrpe (nagios-nrpe-plugin) through the shipped NRPE command (the
# tests start and stop instances of their own and use nothing of any service
# the packages may start; pgrep finds each daemon's process id); and a Zabbix
# 6.0 server, its web front end (whose API the test drives, served by PHP's
# own web server with its PostgreSQL module) and agent 2 run the shipped
# Zabbix template, on a PostgreSQL cluster that the test makes itself;
# clang-format checks that the C++ sources keep the layout of .clang-format.
test_packages=("${unit_packages[@]}" python3 python3-jsonschema openssl nghttp2-server tinyproxy microsocks socat
               util-linux iproute2 curl strace
               dpkg-dev lintian man-db groff-base mandoc file systemd binutils
               debootstrap debian-archive-keyring systemd-container
               valgrind clang-14 libclang-rt-14-dev clang-format
               prometheus prometheus-node-exporter prometheus-alertmanager python3-yaml
               nagios4-core icinga2-bin nagios-nrpe-server nagios-nrpe-plugin procps
               zabbix-server-pgsql zabbix-frontend-php zabbix-agent2 php-cli php-pgsql postgresql)
# The benchmark's timer, instruction counter and peak-memory meter; nginx
# (its light flavour, which has TLS) as the runners' servers on loopback, so
# that the main scenario times the tool and not a slow server (the benchmark
# starts its own on private ports; the package may start the system one);
# Prometheus, curl and Python with YAML for the cost of the alert rules at
# fleet scale.
bench_packages=(hyperfine valgrind time nginx-light prometheus curl python3 python3-yaml)

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build_packages[@]}") ;;
    # CPack's DEB generator runs file on every packaged file (it stops
    # without it) and dpkg-shlibdeps (dpkg-dev, which reads the binary with
    # objdump) to derive the dependencies; the install step strips the binary
    # and drops a section with strip and objcopy.
    package) wanted+=("${build_packages[@]}" dpkg-dev file binutils) ;;
    unit) wanted+=("${build_packages[@]}" "${unit_packages[@]}") ;;
    test) wanted+=("${build_packages[@]}" "${test_packages[@]}") ;;
    bench) wanted+=("${bench_packages[@]}") ;;
    *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
((${#missing[@]})) || exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
