#!/usr/bin/env bash
# Two users chat through the development messaging server on loopback, each
# in a process of its own: bob writes while alice is offline (the messages
# reach her by sync), then alice stays online and bob's next messages are
# pushed to her. Builds what it needs; BUILD_DIR picks the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" bash scripts/build.sh --target zelt_devserver zelt_chat_demo >/dev/null

source examples/dev-server.sh
work="$(mktemp -d)"
alice_pid=""
cleanup() {
  [ -n "$alice_pid" ] && kill "$alice_pid" 2>/dev/null || true
  stop_dev_server
  rm -rf "$work"
}
trap cleanup EXIT

start_dev_server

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
