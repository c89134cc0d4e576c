#!/usr/bin/env bash
# The real service on the lab's network (lab/labctl), in the lab's client
# namespace as scripts/demo runs it:
#  - how long a connect takes, from sending "connect" to the answer that it
#    is connected, over RUNS connect/disconnect rounds: median, min, max and
#    the 10th and 90th percentiles, the median time spent in each phase the
#    state subscription shows, and the service log of the median round with
#    the time each line came, to see where the time goes;
#  - TCP throughput (iperf3, client namespace to the web host) through the
#    service's tunnel against the bare routed path, in the same lab.
# Both once with the lab's nodes running our WireGuard (LAB_WG=orvane-wg) and
# once with wireguard-go. Prints figures; fails on none, only when something
# does not work at all (a connect fails, traffic misses the tunnel).
#
# usage: bench/connect.sh [BUILD_DIR] [RUNS] [SECONDS]
# needs root, iperf3, jq, socat, python3, wireguard-go, and orvanesvc,
# orvane-wg and lab_seal, built in BUILD_DIR when missing. Each lab is named
# LAB_NAME (default "bc") and its nodes' implementation's initial; the lab is
# taken down and the service stopped on any exit.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
runs=${2:-20}
seconds=${3:-10}
prefix=${LAB_NAME:-bc}
country=de

server_pid=""

cleanup() {
  bench_service_kill
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
  bench_lab_down
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# time_connects LABEL: RUNS timed connect/disconnect rounds after one cold
# connect (registration, catalog download); prints their figures.
time_connects() {
  python3 - "$bench_socket" "$runs" "$country" "$bench_root/log/vpn2.log" "$1" <<'EOF'
import json, socket, statistics, sys, threading, time
from datetime import datetime

path, runs, country, log_path, label = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
PHASES = ["catalog", "access", "knocking", "starting", "verifying", "connected"]


def call(request):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(90)
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        return json.loads(s.makefile("rb").readline() or b"null")


class Subscription(threading.Thread):
    """The phases of the state events, each with the time it arrived."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.sock.sendall(b'{"cmd":"subscribe"}\n')
        self.lock = threading.Lock()
        self.events = []

    def run(self):
        for line in self.sock.makefile("rb"):
            arrived = time.time()
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if isinstance(event, dict) and event.get("event") == "state":
                with self.lock:
                    self.events.append((arrived, event["data"].get("phase")))

    def first_arrivals(self, start, end):
        with self.lock:
            seen = {}
            for t, phase in self.events:
                if start <= t < end:
                    seen.setdefault(phase, t)
            return seen


def connect_round():
    sent = time.time()
    answer = call({"cmd": "connect", "args": {"country": country}})
    answered = time.time()
    if not (answer or {}).get("result", {}).get("ok"):
        sys.exit("bench: connect failed: %s" % json.dumps(answer))
    gone = call({"cmd": "disconnect"})
    if not (gone or {}).get("ok"):
        sys.exit("bench: disconnect failed: %s" % json.dumps(gone))
    return sent, answered, subscription.first_arrivals(sent, time.time())


def log_lines(start, end):
    """The service log's lines written from start to end: (time, text)."""
    out = []
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split(" ", 5)
            try:
                t = datetime.fromisoformat(fields[0].replace("Z", "+00:00")).timestamp()
            except ValueError:
                continue
            # Log times are whole milliseconds, cut rather than rounded.
            if start - 0.001 <= t <= end and len(fields) == 6:
                out.append((t, fields[4] + " " + fields[5]))
    return out


subscription = Subscription()
subscription.start()
cold_sent, cold_answered, _ = connect_round()
rounds = [connect_round() for _ in range(runs)]

times = sorted(answered - sent for sent, answered, _ in rounds)
deciles = statistics.quantiles(times, n=10, method="inclusive")
median = statistics.median(times)
print("connect → connected, nodes on %s, %d rounds (after one cold connect of %.2f s):"
      % (label, runs, cold_answered - cold_sent))
print("  median %.3f s   min %.3f   max %.3f   p10 %.3f   p90 %.3f   (target: median under 1 s: %s)"
      % (median, times[0], times[-1], deciles[0], deciles[-1], "met" if median < 1 else "NOT met"))

print("  median time in each phase, from the state subscription:")
spans = {}
for sent, answered, seen in rounds:
    marks = [("sent", sent)] + [(p, seen[p]) for p in PHASES if p in seen]
    for (name, t), (_, t_next) in zip(marks, marks[1:]):
        spans.setdefault(name, []).append(t_next - t)
for name in ["sent"] + PHASES[:-1]:
    if name in spans:
        what = "until the first phase" if name == "sent" else name
        print("    %-22s %7.0f ms  (%d rounds)" % (what, statistics.median(spans[name]) * 1000,
                                                 len(spans[name])))

sent, answered, _ = sorted(rounds, key=lambda r: r[1] - r[0])[len(rounds) // 2]
print("  the median round (%.3f s) in the service log, ms since \"connect\" was sent (+ since the line before):"
      % (answered - sent))
before = sent
for t, text in log_lines(sent, answered):
    print("    %6.0f  +%5.0f  %s" % ((t - sent) * 1000, (t - before) * 1000, text[:150]))
    before = t
print("    %6.0f  +%5.0f  (the answer arrived)" % ((answered - sent) * 1000, (answered - before) * 1000))
EOF
}

# iperf_to WEB_IP CLIENT_NS: iperf3's JSON report of SECONDS of TCP from the
# client namespace to the web host.
iperf_to() {
  ip netns exec "$2" iperf3 -c "$1" -t "$seconds" -J
}

gbit() { jq -er '.end.sum_received.bits_per_second / 1e9' <<<"$1"; }

tunnel_tx() { ip netns exec "$1" cat /sys/class/net/orvane0/statistics/tx_bytes; }

# measure NODES_WG: one lab whose nodes run NODES_WG; sets result to
# "bare_gbit tunnel_gbit".
measure() {
  local wg=$1 lab_json client_ns web_ns web_ip
  bench_lab_up "$prefix${wg:0:1}" "$wg" "$build"
  lab_json=/run/orvane-lab/$bench_lab/lab.json
  client_ns=$(jq -er '.client.netns' "$lab_json")
  web_ns=$(jq -er '.hosts[] | select(.name == "web") | .netns' "$lab_json")
  web_ip=$(jq -er '.hosts[] | select(.name == "web") | .ipv4' "$lab_json")
  [[ $web_ip =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || bench_fail "lab.json: no IPv4 address for the web host"

  bench_service_start "$build" "$client_ns" "$web_ip"
  time_connects "$wg"

  ip netns exec "$web_ns" iperf3 -s -B "$web_ip" >/dev/null 2>&1 &
  server_pid=$!
  sleep 0.5
  [[ $(ip -n "$client_ns" route get "$web_ip") != *orvane0* ]] || bench_fail "the bare path goes through orvane0"
  local bare tunnel tx
  bare=$(iperf_to "$web_ip" "$client_ns")

  bench_service_call_ok "{\"cmd\":\"connect\",\"args\":{\"country\":\"$country\"}}"
  [[ $(ip -n "$client_ns" route get "$web_ip") == *"dev orvane0"* ]] || bench_fail "the web host is not routed into orvane0"
  tx=$(tunnel_tx "$client_ns")
  tunnel=$(iperf_to "$web_ip" "$client_ns")
  # All that iperf3 sent must have left through the tunnel.
  local sent carried
  sent=$(jq -er '.end.sum_sent.bytes' <<<"$tunnel")
  carried=$(($(tunnel_tx "$client_ns") - tx))
  ((carried >= sent)) || bench_fail "orvane0 carried $carried bytes of the $sent iperf3 sent"
  bench_service_call_ok '{"cmd":"disconnect"}'

  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  bench_service_stop
  bench_lab_down
  result="$(gbit "$bare") $(gbit "$tunnel")"
}

bench_build "$build" orvanesvc orvane-wg lab_seal

declare -A bare tunnel
for wg in orvane-wg wireguard-go; do
  measure "$wg"
  read -r "bare[$wg]" "tunnel[$wg]" <<<"$result"
  echo
done
echo "TCP throughput, client → web host, ${seconds} s each (the service's tunnel is our WireGuard):"
printf "  %-14s %12s %14s %12s\n" "nodes run" "bare Gbit/s" "tunnel Gbit/s" "tunnel/bare"
for wg in orvane-wg wireguard-go; do
  awk -v w="$wg" -v b="${bare[$wg]}" -v t="${tunnel[$wg]}" \
    'BEGIN { printf "  %-14s %12.2f %14.2f %12.3f\n", w, b, t, t / b }'
done
