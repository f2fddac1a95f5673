#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the native tests twice (plain, then
# under AddressSanitizer and UndefinedBehaviorSanitizer in their own build folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash tools/scripts/setup.sh

echo "== native tests"
bash tools/scripts/build.sh build -DTORVA_WERROR=ON
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== native tests under ASan and UBSan"
bash tools/scripts/build.sh build-asan -DTORVA_WERROR=ON -DTORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

echo "== page and lobby tests (Chromium)"
# npm ci wipes and reinstalls node_modules, so it runs only when the lock file changed since.
lock_stamp=node_modules/.package-lock.sha256
if [[ ! -f $lock_stamp ]] || ! sha256sum --status -c "$lock_stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund
  sha256sum package-lock.json > "$lock_stamp"
fi
node --test tests/page/ tests/lobby/
