#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and benchmark the project.
# Runs as root on a fresh Debian machine; does nothing when every package is present.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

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

# npm fetches the Node-API headers and node-addon-api (package.json). A
# Node.js that brings its own npm (as non-Debian builds do) is kept.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The npm packages of the native module and its tests, when not yet there.
install_npm_packages() {
  local m="$ROOT/node_modules"
  if [ ! -f "$m/node-addon-api/napi.h" ] || [ ! -f "$m/node-api-headers/include/node_api.h" ] ||
     [ ! -f "$m/typescript/bin/tsc" ]; then
    echo "setup-deps: installing the npm packages (npm ci)"
    (cd "$ROOT" && npm ci --ignore-scripts --no-audit --no-fund)
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all packages present"
  install_npm_packages
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_npm_packages
