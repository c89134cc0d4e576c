#!/usr/bin/env bash
# The desktop app's start-up against the real service on the lab's network
# (lab/labctl), the service in the lab's client namespace as scripts/demo
# runs it, the app under Xvfb in the service's mount namespace (where the
# service's socket is at its fixed path):
#  - the time from the app's start to its first frame: the scene graph's
#    first "frame rendered" line, stamped by Qt, less the process's start;
#  - its resident memory (VmRSS) once start-up is over and the home screen
#    has asked the service for its state and catalog.
# RUNS cold starts with Qt Quick's default scene graph (OpenGL, which under
# Xvfb is Mesa's llvmpipe) and RUNS with its software one: median, min and
# max of each, against the targets (first frame under 1 s, under 100 MiB).
# Prints figures; fails on none, only when the app does not start or draw.
#
# usage: bench/app_startup.sh [BUILD_DIR] [RUNS] [SETTLE_SECONDS]
# needs root, jq, socat, xvfb-run, and orvanesvc, orvane_vpn and lab_seal,
# built in BUILD_DIR when missing. The lab is named LAB_NAME (default "ba");
# it is taken down, and the service, the app and Xvfb stopped, on any exit.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
build=$(realpath "${1:-build}")
runs=${2:-10}
settle=${3:-3}
lab=${LAB_NAME:-ba}

app_pid=""
xvfb_pid=""
xvfb_holder_pid=""

stop_app() {
  if [[ -n $app_pid ]]; then
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}

cleanup() {
  stop_app
  if [[ -n $xvfb_pid ]]; then
    # xvfb-run stops its server once its command, the sleep, is over.
    # PIPE: a background job ignores INT, and a TERM would have xvfb-run's
    # shell print "Terminated".
    if [[ -n $xvfb_holder_pid ]]; then kill -PIPE "$xvfb_holder_pid" 2>/dev/null || true; fi
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  bench_service_kill
  bench_lab_down
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A virtual display for every run; its DISPLAY and XAUTHORITY exported.
start_xvfb() {
  local where=$bench_root/xvfb-display
  # The inner shell expands $$, $DISPLAY and $XAUTHORITY under xvfb-run.
  # shellcheck disable=SC2016
  xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
    sh -c 'echo "$$ $DISPLAY $XAUTHORITY" >"$1.part" && mv "$1.part" "$1" && exec sleep infinity' \
    sh "$where" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $where ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || bench_fail "Xvfb did not start"
    sleep 0.1
  done
  [[ -s $where ]] || bench_fail "Xvfb did not start"
  read -r xvfb_holder_pid DISPLAY XAUTHORITY <"$where"
  export DISPLAY XAUTHORITY
}

# start_once BACKEND: one cold start on that scene graph ("" for Qt's
# default); prints "FIRST_FRAME_S RSS_KIB".
start_once() {
  local out=$bench_root/app.out first="" started rss
  # Qt prints each rendered frame under this category, stamped with the time
  # since boot; less the process's own start (since boot, in clock ticks),
  # the first one is the first frame on screen. Qt's "process" time would
  # count only from the first message printed.
  nsenter -t "$bench_service_pid" -m -- env HOME="$bench_root/app-home" \
    XDG_CONFIG_HOME="$bench_root/app-home/.config" XDG_RUNTIME_DIR="$bench_root/app-home/run" \
    QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND="$1" \
    QT_LOGGING_RULES="qt.scenegraph.time.renderloop.debug=true" \
    QT_MESSAGE_PATTERN="%{time boot} %{category} %{message}" \
    "$build/bin/orvane_vpn" >"$out" 2>&1 &
  app_pid=$!
  # nsenter and env replace themselves with the app, so this is its start.
  started=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", $22 / hz }' "/proc/$app_pid/stat") ||
    bench_fail "the app quit at once"
  for _ in $(seq 300); do
    first=$(awk -v started="$started" \
      '$2 == "qt.scenegraph.time.renderloop" && /[Ff]rame rendered/ { printf "%.3f", $1 - started; exit }' "$out")
    [[ -n $first ]] && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$out" >&2; bench_fail "the app quit before its first frame"; }
    sleep 0.1
  done
  [[ -n $first ]] || { cat "$out" >&2; bench_fail "no frame within 30 s"; }
  sleep "$settle"
  rss=$(bench_rss_kib "$app_pid") ||
    bench_fail "the app quit after start-up"
  stop_app
  echo "$first $rss"
}

bench_build "$build" orvanesvc orvane_vpn lab_seal

bench_lab_up "$lab" wireguard-go "$build"
lab_json=/run/orvane-lab/$bench_lab/lab.json
client_ns=$(jq -er '.client.netns' "$lab_json")
web_ip=$(jq -er '.hosts[] | select(.name == "web") | .ipv4' "$lab_json")
[[ $web_ip =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || bench_fail "lab.json: no IPv4 address for the web host"
bench_service_start "$build" "$client_ns" "$web_ip"
mkdir -m 0700 "$bench_root/app-home" "$bench_root/app-home/run"
bench_service_call '{"cmd":"catalog","args":{"refresh":1}}' | jq -e '.ok == true' >/dev/null ||
  bench_fail "no catalog from the lab API"
start_xvfb

# report LABEL RESULT...: the figures of one series.
report() {
  local label=$1
  shift
  printf '%s\n' "$@" | python3 -c '
import statistics, sys
label, settle = sys.argv[1], sys.argv[2]
rows = [line.split() for line in sys.stdin if line.strip()]
frames = sorted(float(r[0]) for r in rows)
mib = sorted(int(r[1]) / 1024 for r in rows)
print("app start-up against the service in the lab, %d cold starts under Xvfb, %s:" % (len(rows), label))
print("  first frame      median %.3f s   min %.3f   max %.3f   (target: under 1 s: %s)"
      % (statistics.median(frames), frames[0], frames[-1],
         "met" if statistics.median(frames) < 1 else "NOT met"))
print("  resident memory  median %.1f MiB  min %.1f  max %.1f   %s s after the first frame"
      " (target: under 100 MiB: %s)"
      % (statistics.median(mib), mib[0], mib[-1], settle,
         "met" if statistics.median(mib) < 100 else "NOT met"))
' "$label" "$settle"
}

for backend in "" software; do
  results=()
  for ((i = 0; i < runs; i++)); do
    results+=("$(start_once "$backend")")
  done
  report "${backend:-default} scene graph" "${results[@]}"
done
