# Sourced by the scripts: installs what the project needs and configures a
# CMake preset. Compiled objects are cached outside the clone, so a fresh
# clone builds quickly on a machine that built before; the result never
# depends on that cache.
configure_preset() {
  local preset=$1
  bash scripts/setup
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/orvane-ccache}
  export CCACHE_BASEDIR=$PWD
  # Debug builds otherwise hash the build directory's absolute path, and a
  # clone in another folder would never hit the cache.
  export CCACHE_NOHASHDIR=1
  local launcher=()
  if command -v ccache >/dev/null; then
    mkdir -p "$CCACHE_DIR"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake --preset "$preset" "${launcher[@]}" >/dev/null
}
