#!/usr/bin/env bash
# Runs the launcher: installs what is missing and builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/scripts/setup.sh
bash tools/scripts/build.sh build

cat <<MSG
The launcher window is not built yet, so there is nothing to show on screen.
What exists is the native side, which build/bin/torva-invoke drives without a window:
  build/bin/torva-invoke current_platform_cmd
MSG
PATH="$root/build/bin:$PATH" "$root/build/bin/torva-invoke" current_platform_cmd
