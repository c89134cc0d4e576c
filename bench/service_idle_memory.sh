#!/usr/bin/env bash
# The real service's resident memory on the lab's network (lab/labctl), in
# the lab's client namespace as scripts/demo runs it: once started and
# answering, then connected to a node and left idle (read every second for
# SETTLE seconds; the last and the highest reading), and after the
# disconnect. Each reading is the resident size (RSS), its anonymous part
# (the service's own heap and stacks; the rest is mapped library code,
# shared with other processes) and the proportional size (PSS, shared pages
# divided among the processes mapping them). Target: RSS under 16 MiB
# while connected and idle. The service runs its own WireGuard device, with
# its pool of workers sized to this machine. Prints figures; fails only
# when something does not work at all.
#
# usage: bench/service_idle_memory.sh [BUILD_DIR] [SETTLE] [NODES_WG]
# needs root, jq, socat, and orvanesvc, orvane-wg and lab_seal, built in
# BUILD_DIR when missing. NODES_WG (wireguard-go or orvane-wg, default
# wireguard-go) is what the lab's nodes run. The lab is named LAB_NAME
# (default "bm") and is taken down and the service stopped on any exit.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
settle=${2:-10}
nodes_wg=${3:-wireguard-go}
country=de
target_kib=$((16 * 1024))

cleanup() {
  bench_service_kill
  bench_lab_down
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

bench_build "$build" orvanesvc orvane-wg lab_seal

bench_lab_up "${LAB_NAME:-bm}${nodes_wg:0:1}" "$nodes_wg" "$build"
lab_json=/run/orvane-lab/$bench_lab/lab.json
client_ns=$(jq -er '.client.netns' "$lab_json")
web_ip=$(jq -er '.hosts[] | select(.name == "web") | .ipv4' "$lab_json")
[[ $web_ip =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || bench_fail "lab.json: no IPv4 address for the web host"

# reading PID: "RSS anonymous PSS" in KiB.
reading() {
  echo "$(bench_rss_kib "$1") $(awk '/^RssAnon/ { print $2 }' "/proc/$1/status")" \
    "$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup")"
}

bench_service_start "$build" "$client_ns" "$web_ip"
sleep 1
started=$(reading "$bench_service_pid")

bench_service_call_ok "{\"cmd\":\"connect\",\"args\":{\"country\":\"$country\"}}"
[[ $(ip -n "$client_ns" route get "$web_ip") == *"dev orvane0"* ]] ||
  bench_fail "connected, but the web host is not routed into orvane0"
last="" highest=0
for _ in $(seq "$settle"); do
  sleep 1
  last=$(reading "$bench_service_pid")
  rss=${last%% *}
  ((rss > highest)) && highest=$rss
done
threads=$(awk '/^Threads/ { print $2 }' "/proc/$bench_service_pid/status")

bench_service_call_ok '{"cmd":"disconnect"}'
sleep 1
after=$(reading "$bench_service_pid")
bench_service_stop

echo "orvanesvc memory (KiB), nodes on $nodes_wg, $(nproc) cores:"
row() { printf "  %-34s %8s %10s %8s\n" "$@"; }
row "" RSS anonymous PSS
# shellcheck disable=SC2086 # each reading is three words
row "started, answering" $started
# shellcheck disable=SC2086
row "connected, idle ${settle} s (last)" $last
row "connected, idle: highest RSS" "$highest" "" ""
# shellcheck disable=SC2086
row "disconnected again" $after
echo "  threads while connected: $threads"
if ((highest < target_kib)); then verdict="met"; else verdict="NOT met"; fi
echo "  target: connected and idle under 16 MiB ($target_kib KiB): $verdict"
