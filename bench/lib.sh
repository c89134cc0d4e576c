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
