#!/bin/sh
# Runs COMMAND with REPORT at the path the plugin reads by default,
# /var/lib/nodeprobe/report.json, as the package's service leaves it (mode
# 0644 in a directory of mode 0755), and waits for it. Must run in a private
# mount namespace (unshare --mount): /var/lib is hidden there under a tmpfs
# that holds only that file, and the host's stays as it is.
# Usage: with_default_report.sh REPORT COMMAND...
set -eu
report=$1
shift
mount -t tmpfs -o mode=0755,size=1m nodeprobe-test /var/lib
mkdir -m 0755 /var/lib/nodeprobe
cp "$report" /var/lib/nodeprobe/report.json
chmod 0644 /var/lib/nodeprobe/report.json
# In the background and waited for, so that as the first process of a PID
# namespace this shell stays and reaps what the command leaves.
"$@" &
wait "$!"
