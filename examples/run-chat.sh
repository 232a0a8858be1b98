#!/usr/bin/env bash
# Two users chat through the development messaging server on loopback with
# the Node.js module (examples/chat.js), each in a Node.js process of its own.
# Builds what it needs; BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" bash scripts/build.sh --target zelt_devserver zelt_binding >/dev/null

source examples/dev-server.sh
work="$(mktemp -d)"
cleanup() {
  stop_dev_server
  rm -rf "$work"
}
trap cleanup EXIT

start_dev_server

export ZELTIMLIB_NODE="$PWD/$build/imlib/binding/ZeltIMLib.node"
TMPDIR="$work" node examples/chat.js --port "$port"
