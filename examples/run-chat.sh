#!/usr/bin/env bash
# Two users chat through the development messaging server on loopback with
# the Node.js module (examples/chat.js), each in a Node.js process of its own.
# Builds what it needs; BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" bash scripts/build.sh --target zelt_devserver zelt_binding >/dev/null

work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Port 0: the server takes a free loopback port and prints it.
"$build/devserver/link/zelt_devserver" --port 0 >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "development server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
echo "== development server on 127.0.0.1:$port"

export ZELTIMLIB_NODE="$PWD/$build/imlib/binding/ZeltIMLib.node"
TMPDIR="$work" node examples/chat.js --port "$port"
