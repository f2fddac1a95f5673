#!/usr/bin/env bash
# Runs the launcher against the local dev backend: installs what is missing, builds a dev
# configuration whose addresses point at the backend, starts the backend and the launcher, and
# stops the backend when the launcher exits. Without a display it runs under Xvfb, saves a
# screenshot once the page has decided its primary action, and keeps running until interrupted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

port=${TORVA_DEV_PORT:-47800}
lobby_port=$((port + 1))
build=build-dev

bash tools/scripts/setup.sh
[[ -d node_modules ]] || npm ci --no-audit --no-fund --loglevel=error
# Signed as a studio's release: a key made for this build folder, whose public half the launcher is
# built with and whose private half the dev backend signs its manifest with.
release_key=$(node tools/devserver/dev-key.mjs "$build")
bash tools/scripts/build.sh "$build" -DTORVA_BUILD_TESTS=OFF \
  -DTORVA_ACCOUNT_URL="http://127.0.0.1:$port" \
  -DTORVA_MANIFEST_URL="http://127.0.0.1:$port/manifest/torva-dev.json" \
  -DTORVA_LOBBY_URL="ws://127.0.0.1:$lobby_port/socket/websocket" \
  -DTORVA_RELEASE_PUBLIC_KEY="$release_key"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
trap 'exit 130' INT TERM

log=$(mktemp)
node tools/devserver/server.mjs --zip "$build/devserver/torva_dev_mac.zip" --port "$port" \
  --sign-key "$build/release-key.pem" > "$log" &
pids+=($!)
until grep -q manifestUrl "$log" 2>/dev/null; do
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$log"; echo "run: the dev backend did not start (is port $port free?)" >&2; exit 1; }
  sleep 0.2
done
echo "dev backend: $(cat "$log")"
echo "demo account: user 'demo', password 'torva-demo'"

headless=no
if [[ -z ${DISPLAY:-} ]]; then
  headless=yes
  Xvfb :57 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=:57
  sleep 1
fi
export NO_AT_BRIDGE=1

PATH="$root/$build/bin:$PATH" "$build/bin/torva-launcher" &
launcher=$!
pids+=("$launcher")

if [[ $headless == yes ]]; then
  # The page decides its primary action once the manifest has been fetched.
  for _ in $(seq 100); do grep -q 'GET /manifest' "$log" && break; sleep 0.2; done
  sleep 2
  mkdir -p test-output/run
  import -window root test-output/run/launcher.png
  echo "no display: the launcher runs under Xvfb on $DISPLAY; screenshot: $root/test-output/run/launcher.png"
  echo "press Ctrl-C to stop"
fi
wait "$launcher"
