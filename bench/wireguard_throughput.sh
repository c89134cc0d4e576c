#!/usr/bin/env bash
# TCP throughput through a WireGuard tunnel on the lab's network (lab/labctl),
# from the lab's client namespace through the router to a VPN node, in the
# same run: orvane-wg at both ends (the lab's nodes run it with
# LAB_WG=orvane-wg), the same with its TUN offloads off at both ends
# (ORVANE_WG_OFFLOADS=off), the same on one worker at both ends instead of a
# pool sized to the machine (ORVANE_WG_WORKERS=1), orvane-wg against a
# wireguard-go node, wireguard-go at
# both ends, and the bare routed path to the node without a tunnel. With the
# CPU seconds both ends spent per gigabyte carried, the idle resident size of
# the client's end (one peer, a handshake done), the fraction of the bare
# path each reached, and the single-core ChaCha20-Poly1305 rate of this
# machine as the ceiling. Prints figures and ratios; fails on none.
#
# usage: bench/wireguard_throughput.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# needs root, iperf3, jq, wireguard-go, wireguard-tools, openssl, and
# orvane-wg and lab_seal, built in BUILD_DIR when missing. Each round brings
# up two labs in turn, named LAB_NAME (default "bench") and their nodes'
# implementation's initial, and takes each down again, also when the script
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

# The lab that is up: its client and node namespaces, the node's address,
# port, key, tunnel address and the pid of its WireGuard.
client_ns="" node_ns="" node_ip="" node_port="" node_key="" node_tunnel="" node_pid=""
run_dir=""

# lab_up NODES_WG: a lab of its own whose nodes run NODES_WG.
lab_up() {
  bench_lab_up "$prefix${1:0:1}" "$1" "$build"
  run_dir=/run/orvane-lab/$bench_lab
  local lab_json=$run_dir/lab.json
  client_ns=$(jq -er '.client.netns' "$lab_json")
  node_ns=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .netns' "$lab_json")
  node_ip=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .ipv4' "$lab_json")
  node_port=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .udp_ports[0]' "$lab_json")
  node_key=$(jq -er --arg n "$node" '.nodes[] | select(.id == $n) | .public_key' "$lab_json")
  node_tunnel=$(jq -er '.settings.tunnel_address' "$lab_json")
  read -r node_pid _ <"$run_dir/pids/wg-$node"
}

# iperf_to ADDRESS: SECONDS of TCP from the client namespace to ADDRESS in
# the node's namespace; prints "Mbit/s bytes".
iperf_to() {
  ip netns exec "$node_ns" iperf3 -s -1 -B "$1" >/dev/null &
  server_pid=$!
  sleep 0.5
  local json
  json=$(ip netns exec "$client_ns" iperf3 -c "$1" -t "$seconds" -J)
  wait "$server_pid" || true
  server_pid=""
  jq -er '.end.sum_received | "\(.bits_per_second / 1e6 | floor) \(.bytes)"' <<<"$json"
}

# tunnel CLIENT_IMPL: one measurement through a tunnel from CLIENT_IMPL
# (orvane or wireguard-go) in the client namespace to the lab's node; sets
# result to "Mbit/s cpu_s_per_GB idle_rss_kib". It runs in this shell, not a
# subshell, so that the exit trap knows the processes to end.
tunnel() {
  local program
  if [[ $1 == orvane ]]; then program=$orvane; else program=$(command -v wireguard-go); fi
  # The client's end: its own interface in the client namespace, its
  # configuration socket in the lab's run folder.
  local dir=$run_dir/bench-$1 ifname=wgb${1:0:1}
  mkdir -m 0700 "$dir"
  LOG_LEVEL=error ip netns exec "$client_ns" "$node_exec" "$dir" "$program" -f "$ifname" \
    >/dev/null 2>&1 &
  client_pid=$!
  for _ in $(seq 50); do [[ -S $dir/$ifname.sock ]] && break; sleep 0.1; done
  local key client_key
  key=$(wg genkey)
  client_key=$(wg pubkey <<<"$key")
  ip netns exec "$node_ns" "$node_exec" "$run_dir/nodes/$node/wg" \
    wg set wg0 peer "$client_key" allowed-ips "$client_tunnel/32"
  ip netns exec "$client_ns" "$node_exec" "$dir" wg set "$ifname" private-key /dev/stdin \
    listen-port 51820 peer "$node_key" allowed-ips "$node_tunnel/32" \
    endpoint "$node_ip:$node_port" <<<"$key"
  ip -n "$client_ns" addr add "$client_tunnel/16" dev "$ifname"
  ip -n "$client_ns" link set "$ifname" up
  ip netns exec "$client_ns" ping -c 1 -W 5 "$node_tunnel" >/dev/null
  sleep 1
  local rss ca cb
  rss=$(bench_rss_kib "$client_pid")
  ca=$(cpu_seconds "$client_pid")
  cb=$(cpu_seconds "$node_pid")
  local mbit bytes
  read -r mbit bytes <<<"$(iperf_to "$node_tunnel")"
  local cpu
  cpu=$(awk -v a="$ca" -v a2="$(cpu_seconds "$client_pid")" -v b="$cb" \
    -v b2="$(cpu_seconds "$node_pid")" -v gb="$bytes" \
    'BEGIN { printf "%.2f", (a2 - a + b2 - b) / (gb / 1e9) }')
  kill "$client_pid"
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
  ip netns exec "$node_ns" "$node_exec" "$run_dir/nodes/$node/wg" \
    wg set wg0 peer "$client_key" remove
  result="$mbit $cpu $rss"
}

# measure NAME...: what the lab that is up measures; prints a row each.
measure() {
  local name mbit cpu rss
  for name in "$@"; do
    if [[ $name == bare ]]; then
      read -r mbit _ <<<"$(iperf_to "$node_ip")"
      cpu="-" rss="-"
    else
      tunnel "${name%%↔*}"
      read -r mbit cpu rss <<<"$result"
    fi
    printf "%-30s %12s %14s %14s\n" "$name" "$mbit" "$cpu" "$rss"
    total[$name]=$((${total[$name]:-0} + mbit))
    cpus[$name]=$cpu
  done
}

bench_build "$build" orvane-wg lab_seal

echo "ChaCha20-Poly1305 on one core (openssl, 1024-byte blocks):"
openssl speed -elapsed -seconds 2 -bytes 1024 -evp chacha20-poly1305 2>/dev/null |
  awk '/^ChaCha20-Poly1305|^chacha20-poly1305/ { v = $NF; sub("k", "", v); printf "  %.0f Mbit/s\n", v * 8 / 1000 }'

printf "%-30s %12s %14s %14s\n" "client↔node" "Mbit/s" "CPU s per GB" "idle RSS KiB"
declare -A total cpus
for _ in $(seq "$rounds"); do
  lab_up orvane-wg
  measure "orvane↔orvane"
  cleanup
  export ORVANE_WG_OFFLOADS=off
  lab_up orvane-wg
  measure "orvane↔orvane, offloads off"
  cleanup
  unset ORVANE_WG_OFFLOADS
  export ORVANE_WG_WORKERS=1
  lab_up orvane-wg
  measure "orvane↔orvane, 1 worker"
  cleanup
  unset ORVANE_WG_WORKERS
  lab_up wireguard-go
  # The bare routed path to the node, in the same lab as the tunnels.
  measure bare "orvane↔wireguard-go" "wireguard-go↔wireguard-go"
  cleanup
done
awk -v oo="${total[orvane↔orvane]}" -v og="${total[orvane↔wireguard-go]}" \
  -v gg="${total[wireguard-go↔wireguard-go]}" -v bare="${total[bare]}" \
  -v oc="${cpus[orvane↔orvane]}" -v gc="${cpus[wireguard-go↔wireguard-go]}" \
  -v off="${total[orvane↔orvane, offloads off]}" -v offc="${cpus[orvane↔orvane, offloads off]}" \
  -v one="${total[orvane↔orvane, 1 worker]}" -v onec="${cpus[orvane↔orvane, 1 worker]}" \
  -v cores="$(nproc)" 'BEGIN {
    printf "orvane↔orvane / wireguard-go↔wireguard-go throughput: %.2f\n", oo / gg
    printf "orvane↔orvane, offloads on / off: throughput %.2f, CPU per GB %.2f\n", oo / off, oc / offc
    printf "orvane↔orvane, pool of %d workers / 1 worker: throughput %.2f, CPU per GB %.2f\n", cores, oo / one, oc / onec
    printf "orvane↔wireguard-go / wireguard-go↔wireguard-go throughput: %.2f\n", og / gg
    printf "fraction of the bare path: orvane↔orvane %.3f, wireguard-go↔wireguard-go %.3f\n", oo / bare, gg / bare
    printf "CPU per GB, orvane↔orvane / wireguard-go↔wireguard-go (last round): %.2f\n", oc / gc
  }'
