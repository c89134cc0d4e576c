#!/usr/bin/env bash
# TCP throughput through a WireGuard tunnel between two network namespaces,
# orvane-wg to orvane-wg against wireguard-go to wireguard-go in the same
# run, with the CPU seconds both ends spent per gigabyte carried, the idle
# resident size of each daemon, and the single-core ChaCha20-Poly1305 rate
# of this machine as the ceiling. Prints figures and ratios; fails on none.
#
# usage: bench/wireguard_throughput.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# needs root, iperf3, wireguard-go, wireguard-tools, openssl.
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
rounds=${3:-1}
orvane=$(realpath "$build/bin/orvane-wg")
tag=b$$
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in $(ip netns list | awk -v t="$tag" 'index($1, t) == 1 { print $1 }'); do
    ip netns del "$ns"
  done
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
cpu_seconds() {  # user + system time of a process, in seconds
  awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# start_end NAMESPACE IMPL IFNAME: runs the daemon in the background, prints its pid.
start_end() {
  local ns=$1 impl=$2 ifname=$3
  if [[ $impl == orvane ]]; then
    LOG_LEVEL=error ip netns exec "$ns" "$orvane" -f "$ifname" >/dev/null &
  else
    LOG_LEVEL=error ip netns exec "$ns" wireguard-go -f "$ifname" >/dev/null 2>&1 &
  fi
  local pid=$!
  for _ in $(seq 50); do [[ -S /var/run/wireguard/$ifname.sock ]] && break; sleep 0.1; done
  echo "$pid"
}

# run IMPL: one measurement; prints "Mbit/s cpu_s_per_GB idle_rss_kib".
run() {
  local impl=$1 ifa=${tag}${impl:0:1}a ifb=${tag}${impl:0:1}b
  local nsa=${tag}${impl:0:1}${round}a nsb=${tag}${impl:0:1}${round}b
  ip netns add "$nsa"
  ip netns add "$nsb"
  ip -n "$nsa" link set lo up
  ip -n "$nsb" link set lo up
  ip link add "${tag}va" netns "$nsa" type veth peer name "${tag}vb" netns "$nsb"
  ip -n "$nsa" addr add 10.98.0.1/24 dev "${tag}va"
  ip -n "$nsb" addr add 10.98.0.2/24 dev "${tag}vb"
  ip -n "$nsa" link set "${tag}va" up
  ip -n "$nsb" link set "${tag}vb" up

  local pa pb
  pa=$(start_end "$nsa" "$impl" "$ifa")
  pb=$(start_end "$nsb" "$impl" "$ifb")
  pids+=("$pa" "$pb")
  local ka kb
  ka=$(wg genkey)
  kb=$(wg genkey)
  ip netns exec "$nsa" wg set "$ifa" private-key <(echo "$ka") listen-port 51820 \
    peer "$(echo "$kb" | wg pubkey)" allowed-ips 10.97.0.2/32 endpoint 10.98.0.2:51820
  ip netns exec "$nsb" wg set "$ifb" private-key <(echo "$kb") listen-port 51820 \
    peer "$(echo "$ka" | wg pubkey)" allowed-ips 10.97.0.1/32
  ip -n "$nsa" addr add 10.97.0.1/24 dev "$ifa"
  ip -n "$nsb" addr add 10.97.0.2/24 dev "$ifb"
  ip -n "$nsa" link set "$ifa" up
  ip -n "$nsb" link set "$ifb" up
  ip netns exec "$nsa" ping -c 1 -W 5 10.97.0.2 >/dev/null
  sleep 1
  local rss
  rss=$(rss_kib "$(pgrep -P "$pa" || echo "$pa")")

  ip netns exec "$nsb" iperf3 -s -1 -B 10.97.0.2 >/dev/null &
  local server=$!
  sleep 0.5
  local ca cb
  ca=$(cpu_seconds "$(pgrep -P "$pa" || echo "$pa")")
  cb=$(cpu_seconds "$(pgrep -P "$pb" || echo "$pb")")
  local json
  json=$(ip netns exec "$nsa" iperf3 -c 10.97.0.2 -t "$seconds" -J)
  wait "$server" || true
  local ca2 cb2
  ca2=$(cpu_seconds "$(pgrep -P "$pa" || echo "$pa")")
  cb2=$(cpu_seconds "$(pgrep -P "$pb" || echo "$pb")")
  local result
  result=$(python3 -c '
import json, sys
r = json.loads(sys.argv[1])["end"]["sum_received"]
cpu = float(sys.argv[2]) - float(sys.argv[3]) + float(sys.argv[4]) - float(sys.argv[5])
gb = r["bytes"] / 1e9
print("%.0f %.2f %s" % (r["bits_per_second"] / 1e6, cpu / gb, sys.argv[6]))
' "$json" "$ca2" "$ca" "$cb2" "$cb" "$rss")
  cleanup
  pids=()
  echo "$result"
}

echo "ChaCha20-Poly1305 on one core (openssl, 1024-byte blocks):"
openssl speed -elapsed -seconds 2 -bytes 1024 -evp chacha20-poly1305 2>/dev/null |
  awk '/^ChaCha20-Poly1305|^chacha20-poly1305/ { v = $NF; sub("k", "", v); printf "  %.0f Mbit/s\n", v * 8 / 1000 }'

printf "%-14s %12s %14s %14s\n" implementation "Mbit/s" "CPU s per GB" "idle RSS KiB"
declare -A total
for round in $(seq "$rounds"); do
  for impl in orvane wireguard-go; do
    read -r mbit cpu rss < <(run "$impl")
    printf "%-14s %12s %14s %14s\n" "$impl" "$mbit" "$cpu" "$rss"
    total[$impl]=$(( ${total[$impl]:-0} + mbit ))
  done
done
awk -v o="${total[orvane]}" -v g="${total[wireguard-go]}" \
  'BEGIN { printf "orvane-wg / wireguard-go throughput: %.2f\n", o / g }'
