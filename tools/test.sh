#!/usr/bin/env bash
# Runs every test: installs what is missing, lints the JavaScript and checks its formatting, builds,
# runs the native tests three times (plain, under AddressSanitizer and UndefinedBehaviorSanitizer,
# and under ThreadSanitizer, each in its own build folder), fuzzes every parser of outside input for
# a short while, then runs the page and lobby tests in Chromium and the real launcher window under
# Xvfb, and last the player's whole road and the package from a launcher built with a release key.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Each stage says when it starts, so a slow run shows where its time went.
started=$SECONDS
stage() { printf '== %s (at %dm%02ds)\n' "$1" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60)); }

bash tools/scripts/setup.sh

# npm ci wipes and reinstalls node_modules, so it runs only when the lock file changed since.
lock_stamp=node_modules/.package-lock.sha256
if [[ ! -f $lock_stamp ]] || ! sha256sum --status -c "$lock_stamp" 2>/dev/null; then
  npm ci --no-audit --no-fund
  sha256sum package-lock.json > "$lock_stamp"
fi

# First, as it takes seconds: a lint finding or a file Prettier would change fails the run before
# the builds and tests that follow.
stage "lint and format of the JavaScript"
npx eslint ui tools tests bench
npx prettier --check "{ui,tools,tests,bench}/**/*.{js,mjs}"

# The test build can be driven by WebDriver and talks to the dev backend on fixed loopback ports.
e2e_port=${TORVA_E2E_PORT:-47900}
# Line tables are all a test failure's backtrace needs, and full debug information makes the
# build a quarter slower; the signed launcher uses the same flags, so its objects come from the
# compiler cache.
release_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
stage "native tests"
bash tools/scripts/build.sh build -DTORVA_WERROR=ON -DTORVA_AUTOMATION=ON "${release_flags[@]}" \
  -DTORVA_ACCOUNT_URL="http://127.0.0.1:$e2e_port" \
  -DTORVA_MANIFEST_URL="http://127.0.0.1:$e2e_port/manifest/torva-dev.json" \
  -DTORVA_LOBBY_URL="ws://127.0.0.1:$((e2e_port + 1))/socket/websocket"
ctest --test-dir build --output-on-failure -j "$(nproc)"

stage "native tests under ASan and UBSan"
BUILD_TARGETS="torva_tests torva-invoke ditto torva-report-game" \
  bash tools/scripts/build.sh build-asan -DTORVA_WERROR=ON -DTORVA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

stage "native tests under TSan"
# g++ 12's ThreadSanitizer cannot place its shadow memory when the kernel randomises mmap with
# more than 28 bits; on such a kernel this run alone goes without address randomisation, which
# its children inherit.
tsan_run=()
if (($(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0) > 28)); then
  tsan_run=(setarch "$(uname -m)" -R)
fi
BUILD_TARGETS="torva_tests torva-invoke ditto torva-report-game" \
  bash tools/scripts/build.sh build-tsan -DTORVA_WERROR=ON -DTORVA_TSAN=ON "${release_flags[@]}"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/native/tsan.supp" \
  "${tsan_run[@]}" ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"

stage "fuzzing every parser of outside input, 20 s each"
bash tools/fuzz.sh 20

# The player's road runs signed: a launcher built with a release key made for this build folder
# (never committed), whose private half the dev backend signs its manifest with. The tests above
# keep a build without a key, so unsigned manifests still install there.
stage "the signed launcher for the end-to-end and package tests"
release_key=$(node tools/devserver/dev-key.mjs build-signed)
BUILD_TARGETS="torva-launcher ditto torva-sample-zip" \
  bash tools/scripts/build.sh build-signed -DTORVA_WERROR=ON -DTORVA_AUTOMATION=ON -DTORVA_BUILD_TESTS=OFF \
  "${release_flags[@]}" \
  -DTORVA_ACCOUNT_URL="http://127.0.0.1:$e2e_port" \
  -DTORVA_MANIFEST_URL="http://127.0.0.1:$e2e_port/manifest/torva-dev.json" \
  -DTORVA_LOBBY_URL="ws://127.0.0.1:$((e2e_port + 1))/socket/websocket" \
  -DTORVA_RELEASE_PUBLIC_KEY="$release_key"

stage "page, lobby and launcher window tests"
TORVA_BUILD_DIR="$root/build" TORVA_BIN_DIR="$root/build/bin" TORVA_ASAN_BIN_DIR="$root/build-asan/bin" \
  TORVA_E2E_PORT=$e2e_port node --test --test-concurrency=1 tests/page/ tests/lobby/ tests/tools/ tests/shell/
stage "the player's road and the package, signed"
TORVA_BUILD_DIR="$root/build-signed" TORVA_BIN_DIR="$root/build-signed/bin" TORVA_E2E_PORT=$e2e_port \
  node --test --test-concurrency=1 tests/e2e/ tests/package/
stage "all passed"
