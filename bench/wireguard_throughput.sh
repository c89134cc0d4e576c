#!/usr/bin/env bash
# TCP throughput through a WireGuard tunnel on the lab's network (lab/labctl):
# from the lab's client namespace through the router to a VPN node, orvane-wg
# at both ends (the lab's nodes run it with LAB_WG=orvane-wg) against
# wireguard-go at both ends (the lab's default) in the same run, with the CPU
# seconds both ends spent per gigabyte carried, the idle resident size of the
# client's end, and the single-core ChaCha20-Poly1305 rate of this machine as
# the ceiling. Prints figures and ratios; fails on none.
#
# usage: bench/wireguard_throughput.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# needs root, iperf3, jq, wireguard-go, wireguard-tools, openssl, and
# orvane-wg and lab_seal, built in BUILD_DIR when missing. Each measurement
# brings up a lab of its own, named LAB_NAME (default "bench") and its
# implementation's initial, and takes it down again, also when the script
# fails or is stopped.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
seconds=${2:-10}
rounds=${3:-1}
orvane=$build/bin/orvane-wg
node_exec=$PWD/lab/bin/node-exec
prefix=${LAB_NAME:-bench}
node=de-ber-1
client_tunnel=10.99.1.250

client_pid=""
server_pid=""
result=""

cleanup() {
  for pid in $client_pid $server_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  client_pid="" server_pid=""
  bench_lab_down
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ticks=$(getconf CLK_TCK)
cpu_seconds() { # user + system time of a process, in seconds
  awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"
}
rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# run IMPL: one measurement on a lab of its own; sets result to
# "Mbit/s cpu_s_per_GB idle_rss_kib". It runs in this shell, not a subshell,
# so that the exit trap knows the lab and processes to end.
run() {
  local impl=$1 program lab_wg
  if [[ $impl == orvane ]]; then
    program=$orvane lab_wg=orvane-wg
  else
    program=$(command -v wireguard-go) lab_wg=wireguard-go
  fi
  bench_lab_up "$prefix${impl:0:1}" "$lab_wg" "$build"
  local run_dir=/run/orvane-lab/$bench_lab
  local lab_json=$run_dir/lab.json
  local client_ns node_ns node_ip node_port node_key node_tunnel node_pid
  client_ns=$(jq -er '.client.netns' "$lab_json")
  node_ns=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .netns' "$lab_json")
  node_ip=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .ipv4' "$lab_json")
  node_port=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .udp_ports[0]' "$lab_json")
  node_key=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .public_key' "$lab_json")
  node_tunnel=$(jq -er '.settings.tunnel_address' "$lab_json")
  read -r node_pid _ <"$run_dir/pids/wg-$node"

  # The client's end: wg0 in the client namespace, its configuration socket
  # in the lab's run folder.
  local dir=$run_dir/bench-client
  mkdir -m 0700 "$dir"
  LOG_LEVEL=error ip netns exec "$client_ns" "$node_exec" "$dir" "$program" -f wg0 >/dev/null 2>&1 &
  client_pid=$!
  for _ in $(seq 50); do [[ -S $dir/wg0.sock ]] && break; sleep 0.1; done
  local key client_key
  key=$(wg genkey)
  client_key=$(wg pubkey <<<"$key")
  ip netns exec "$node_ns" "$node_exec" "$run_dir/nodes/$node/wg" \
    wg set wg0 peer "$client_key" allowed-ips "$client_tunnel/32"
  ip netns exec "$client_ns" "$node_exec" "$dir" wg set wg0 private-key /dev/stdin \
    listen-port 51820 peer "$node_key" allowed-ips "$node_tunnel/32" \
    endpoint "$node_ip:$node_port" <<<"$key"
  ip -n "$client_ns" addr add "$client_tunnel/16" dev wg0
  ip -n "$client_ns" link set wg0 up
  ip netns exec "$client_ns" ping -c 1 -W 5 "$node_tunnel" >/dev/null
  sleep 1
  local rss
  rss=$(rss_kib "$client_pid")

  ip netns exec "$node_ns" iperf3 -s -1 -B "$node_tunnel" >/dev/null &
  server_pid=$!
  sleep 0.5
  local ca cb
  ca=$(cpu_seconds "$client_pid")
  cb=$(cpu_seconds "$node_pid")
  local json
  json=$(ip netns exec "$client_ns" iperf3 -c "$node_tunnel" -t "$seconds" -J)
  wait "$server_pid" || true
  server_pid=""
  local ca2 cb2
  ca2=$(cpu_seconds "$client_pid")
  cb2=$(cpu_seconds "$node_pid")
  result=$(python3 -c '
import json, sys
r = json.loads(sys.argv[1])["end"]["sum_received"]
cpu = float(sys.argv[2]) - float(sys.argv[3]) + float(sys.argv[4]) - float(sys.argv[5])
gb = r["bytes"] / 1e9
print("%.0f %.2f %s" % (r["bits_per_second"] / 1e6, cpu / gb, sys.argv[6]))
' "$json" "$ca2" "$ca" "$cb2" "$cb" "$rss")
  cleanup
}

bench_build "$build" orvane-wg lab_seal

echo "ChaCha20-Poly1305 on one core (openssl, 1024-byte blocks):"
openssl speed -elapsed -seconds 2 -bytes 1024 -evp chacha20-poly1305 2>/dev/null |
  awk '/^ChaCha20-Poly1305|^chacha20-poly1305/ { v = $NF; sub("k", "", v); printf "  %.0f Mbit/s\n", v * 8 / 1000 }'

printf "%-14s %12s %14s %14s\n" implementation "Mbit/s" "CPU s per GB" "idle RSS KiB"
declare -A total
for _ in $(seq "$rounds"); do
  for impl in orvane wireguard-go; do
    run "$impl"
    read -r mbit cpu rss <<<"$result"
    printf "%-14s %12s %14s %14s\n" "$impl" "$mbit" "$cpu" "$rss"
    total[$impl]=$((${total[$impl]:-0} + mbit))
  done
done
awk -v o="${total[orvane]}" -v g="${total[wireguard-go]}" \
  'BEGIN { printf "orvane-wg / wireguard-go throughput: %.2f\n", o / g }'
