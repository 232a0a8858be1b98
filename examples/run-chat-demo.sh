#!/usr/bin/env bash
# Two users chat through the development messaging server on loopback, each
# in a process of its own: bob writes while alice is offline (the messages
# reach her by sync), then alice stays online and bob's next messages are
# pushed to her. Builds what it needs; BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" bash scripts/build.sh --target zelt_devserver zelt_chat_demo >/dev/null

work="$(mktemp -d)"
server_pid=""
alice_pid=""
cleanup() {
  [ -n "$alice_pid" ] && kill "$alice_pid" 2>/dev/null || true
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

demo="$build/examples/zelt_chat_demo"
echo "== bob sends 3 messages while alice is offline"
"$demo" send --port "$port" --user bob --to alice --count 3 --text "hello alice" --data "$work/bob"
echo "== alice signs in: they arrive by sync"
"$demo" receive --port "$port" --user alice --from bob --expect 3 --data "$work/alice"

echo "== alice stays online; bob sends 2 more: they are pushed to her"
"$demo" receive --port "$port" --user alice --from bob --expect 2 --data "$work/alice" >"$work/alice.out" 2>"${ZELT_DEMO_ERR:-/dev/null}" &
alice_pid=$!
for _ in $(seq 1 100); do
  grep -q '^ready' "$work/alice.out" 2>/dev/null && break
  sleep 0.1
done
"$demo" send --port "$port" --user bob --to alice --count 2 --text "are you there" --data "$work/bob"
status=0
wait "$alice_pid" || status=$?
alice_pid=""
cat "$work/alice.out"
exit "$status"
