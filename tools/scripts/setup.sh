#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, only what is missing, so a
# warm machine passes through in a moment. Idempotent; needs root (or sudo) on a fresh machine.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake pkg-config
  # native libraries
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev libhowardhinnant-date-dev libglib2.0-dev
  # tests
  libgtest-dev libgmock-dev zip libcpp-httplib-dev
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
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
