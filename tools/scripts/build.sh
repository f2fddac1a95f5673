#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake -D options...]
# BUILD_TARGETS, when set, names the targets to build instead of all of them.
set -euo pipefail
dir=$1
shift
cmake -S "$(dirname "$0")/../.." -B "$dir" "$@" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
