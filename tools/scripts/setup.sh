#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, only what is missing, so a
# warm machine passes through in a moment. Idempotent; needs root (or sudo) on a fresh machine.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config
  # native libraries
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev libhowardhinnant-date-dev libglib2.0-dev
  libbrotli-dev zlib1g-dev
  # the window shell: GTK3, WebKitGTK 4.1 and the media plugins the background video needs
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # the web content's sandbox, which WebKit starts through these two
  bubblewrap xdg-dbus-proxy
  # running without a display: a virtual X server, screenshots, Korean glyphs
  xvfb imagemagick fonts-nanum
  # tests; strace kills an install at a chosen system call, gdb's gcore dumps a live process
  libgtest-dev libgmock-dev zip libcpp-httplib-dev strace gdb
  # the unpackers the release tool's packed zips are tested against: libarchive's bsdtar, Info-ZIP's unzip
  libarchive-tools unzip
  # a small copy-on-write file system for the tests of placing files by clone
  btrfs-progs
  # fuzzing the parsers of outside input: clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-14-dev
  # one compiler cache the build folders share
  ccache
  # driving the real launcher window; moving the X focus between it and a game's window; a private
  # session bus for two starts of the launcher to meet on
  webkit2gtk-driver xdotool dbus
  # the desktop accessibility bus (its launcher and registry) and the reader that walks the
  # window's accessible tree over it, as a screen reader would
  at-spi2-core python3 python3-gi gir1.2-atspi-2.0
  # page tests: the browser that drives the launcher page (Node and npm come with the machine)
  chromium
  # benchmarks: the binary delta the chunk update is set beside
  xdelta3
  # packaging: the icon converter, the desktop entry's and metadata's validators, the package checker
  icnsutils desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  # With their recommendations: WebKitGTK and Chromium bring pieces they need at run time that way.
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

# Debian's own nodejs is too old for the page tests, so Node is not installed from the list above.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "setup: node and npm (Node 20.19 or later) are needed for the page tests and were not found" >&2
  exit 1
fi
# 20.19 is the oldest Node that ESLint, which checks the JavaScript, runs on.
if ! node -e 'const [major, minor] = process.versions.node.split(".").map(Number);
  process.exit(major > 20 || (major === 20 && minor >= 19) ? 0 : 1)'; then
  echo "setup: Node 20.19 or later is needed for the page tests and the lint; found $(node --version)" >&2
  exit 1
fi
