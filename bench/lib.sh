# shellcheck shell=bash
# Helpers the benchmark scripts share; sourced, never run. The caller runs
# from the repository's root and calls bench_lab_down from its exit trap.

bench_labctl=$PWD/lab/labctl
# The lab that is up, so that the exit trap knows what to take down.
bench_lab=""

# bench_lab_up NAME LAB_WG BUILD_DIR: brings up a lab whose nodes run LAB_WG
# (wireguard-go or orvane-wg), with the lab's programs from BUILD_DIR.
bench_lab_up() {
  bench_lab=$1
  LAB_NAME=$1 LAB_WG=$2 LAB_BUILD=$3 "$bench_labctl" up >/dev/null
}

# Takes down the lab that is up, if any; harmless to repeat.
bench_lab_down() {
  if [[ -n $bench_lab ]]; then
    LAB_NAME=$bench_lab "$bench_labctl" down >/dev/null || echo "bench: lab/labctl down failed" >&2
    bench_lab=""
  fi
}

# bench_build BUILD_DIR TARGET...: builds the targets whose program is not in
# BUILD_DIR/bin yet (the folder must be configured).
bench_build() {
  local build=$1 missing=() target
  shift
  for target in "$@"; do
    [[ -x $build/bin/$target ]] || missing+=("$target")
  done
  if ((${#missing[@]})); then
    echo "bench: building ${missing[*]} in $build"
    cmake --build "$build" --target "${missing[@]}"
  fi
}

bench_fail() {
  echo "bench: $*" >&2
  exit 1
}

# bench_rss_kib PID: the process's resident size in KiB.
bench_rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# The service that bench_service_start started: its scratch root, socket
# and pid, so that the exit trap (bench_service_kill) knows them.
bench_root=""
bench_socket=""
bench_service_pid=""

# bench_service_call REQUEST: sends one request line to the service and
# prints its answer line.
bench_service_call() {
  printf '%s\n' "$1" | socat -t 90 - "UNIX-CONNECT:$bench_socket"
}

# bench_service_call_ok REQUEST: the same, failing unless the answer is ok.
bench_service_call_ok() {
  local answer
  answer=$(bench_service_call "$1") || bench_fail "no answer to $1"
  jq -e '.ok == true and (.result.ok // true) == true' >/dev/null <<<"$answer" ||
    bench_fail "$1 was answered $answer"
}

# bench_service_start BUILD_DIR CLIENT_NS WEB_IP: the service in the lab's
# client namespace as scripts/demo runs it, its fixed paths on a scratch
# folder named after the lab, the web host as its resolver and the lab
# API's CA as its trust store; returns once it answers.
bench_service_start() {
  local build=$1 client_ns=$2 web_ip=$3
  # Not under /run, /var/lib or /var/log: the sandbox mounts over those.
  bench_root=/tmp/orvane-bench-$bench_lab
  bench_socket=$bench_root/run/vpn2.sock
  rm -rf "$bench_root"
  mkdir -m 0700 "$bench_root" "$bench_root/etc"
  echo "127.0.0.1 localhost" >"$bench_root/etc/hosts"
  echo "nameserver $web_ip" >"$bench_root/etc/resolv.conf"
  cp lab/api/ca/ca.pem "$bench_root/etc/ca-certificates.crt"
  ip netns exec "$client_ns" unshare --mount --propagation private -- \
    lab/service-sandbox "$bench_root" "$build/bin/orvanesvc" >"$bench_root/service.out" 2>&1 &
  bench_service_pid=$!
  for _ in $(seq 100); do
    [[ -S $bench_socket ]] && bench_service_call '{"cmd":"version"}' >/dev/null 2>&1 && return 0
    kill -0 "$bench_service_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$bench_root/service.out" >&2
  bench_fail "the service did not start"
}

# Stops the service with SIGTERM, failing if it does not exit cleanly, and
# removes its scratch folder.
bench_service_stop() {
  kill -TERM "$bench_service_pid"
  wait "$bench_service_pid" || bench_fail "the service exited with status $?"
  bench_service_pid=""
  rm -rf "$bench_root"
  bench_root=""
}

# For exit traps: kills the service if it runs and removes its scratch
# folder; harmless to repeat.
bench_service_kill() {
  if [[ -n $bench_service_pid ]]; then
    kill -KILL "$bench_service_pid" 2>/dev/null || true
    wait "$bench_service_pid" 2>/dev/null || true
    bench_service_pid=""
  fi
  if [[ -n $bench_root ]]; then
    rm -rf "$bench_root"
    bench_root=""
  fi
}
