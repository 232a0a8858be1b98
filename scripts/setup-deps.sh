#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark the project.
# Runs as root on a fresh Debian machine; does nothing when every package is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  libsqlite3-dev sqlite3
  libprotobuf-dev protobuf-compiler
  rapidjson-dev libjsoncpp-dev
  libminizip-dev zlib1g-dev
  libcurl4-openssl-dev libsodium-dev libssl-dev
  libsdl2-dev libsdl2-ttf-dev fonts-wqy-zenhei xvfb xauth
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  nodejs
  jq mosquitto libmosquitto-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
