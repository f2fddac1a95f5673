#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake -D options...]
set -euo pipefail
dir=$1
shift
cmake -S "$(dirname "$0")/../.." -B "$dir" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
