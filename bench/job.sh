#!/bin/bash
# The tool's job as an operator might write it in bash with curl: the yardstick
# that the benchmark compares the tool against.
echo "[INFO] prepare to check disk "
out=$(df -hl 2>&1) || { echo "check disk  err $out "; exit 1; }
printf 'check disk output \n%s \n' "$out"
echo "[INFO] prepare to check runner status "
listing=$(ls /etc/systemd/system 2>&1) || { echo "check runner service err $listing "; exit 1; }
units=$(grep runner <<<"$listing") || echo "grep run error exit status $? "
for unit in $units; do
  if ! status=$(systemctl status "$unit"); then
    echo "RunnerService: $unit  status is not running , please exeute 'systemctl restart $unit ' to restart runner service "
  elif [[ $status == *"active (running)"* ]]; then
    echo "RunnerService: $unit  status is active running "
    name=${unit#*be-}; name=be-${name%%.service*}
    config=/root/telmora/$name/runner/config/config.yml
    [ -e "$config" ] || continue
    url=$(cat "$config" | grep url); url=http${url#*http}
    check="$url/api/v2/runner/storage/latest?os=linux&arch=amd64"
    curl -s -o /dev/null "$check" ||
      echo "The network is not ok,please execute 'curl $check' to check it "
  fi
done
echo "Check runner service status finished. "
