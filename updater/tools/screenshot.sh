#!/usr/bin/env bash
# Takes screenshots of the running `update` window under Xvfb: while a slow
# package downloads (saved as docs/updater-window.png) and, with a second
# argument, after success while it waits for the user.
#   updater/tools/screenshot.sh <build folder> [success.png]
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
success_png="${2:-}"
work="$(mktemp -d)"
trap 'kill $server_pid $update_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/pub" "$work/tmp"
cp "$build/updater/update" "$work/app/update"
# A package of about 2 MB served at 64 KB every 100 ms: about 3 s to download.
head -c 2000000 /dev/urandom > "$work/pub/payload.bin"
(cd "$work/pub" && python3 -c "
import zipfile
with zipfile.ZipFile('pkg.zip', 'w', zipfile.ZIP_STORED) as z:
    z.write('payload.bin')
")
"$build/devserver/http/zelt-http-server" "$work/pub" 0 65536 100 > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(cat "$work/port")"
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work" ZELT_REGISTRY_ROOT="$work/registry"
cd "$work/app"
./update model=1 "url=http://127.0.0.1:$port/pkg.zip" &
update_pid=$!
sleep 1.8
"$build/updater/zelt-x-screenshot" "$root/docs/updater-window.png" "kesh update"
if [ -n "$success_png" ]; then
  sleep 4
  "$build/updater/zelt-x-screenshot" "$success_png" "kesh update"
fi
kill $update_pid 2>/dev/null || true
