#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake -D options...]
# BUILD_TARGETS, when set, names the targets to build instead of all of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$1
shift
# The build folders share one compiler cache inside the checkout (so a fresh clone starts cold):
# the signed launcher differs from the test build in a single file, and a rebuild after a branch
# switch compiles only what changed. Paths are hashed relative to the checkout, so the folders'
# objects match one another.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$root/build-cache} CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$dir" "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
