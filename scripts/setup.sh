#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Fast when all are there.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev googletest
  g++-mingw-w64-x86-64-posix wine64 xvfb xauth
  python3 openssl zip unzip zlib1g-dev libdeflate-dev ca-certificates curl
  ccache clang-format shellcheck fonts-liberation2 xdotool imagemagick
  openssh-server openssh-client sudo util-linux procps
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
