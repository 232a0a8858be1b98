#!/usr/bin/env bash
# Launcher demo: installs the launcher, the updater and a stand-in desktop
# application into a scratch folder, serves the development version service
# on 127.0.0.1, and runs the launcher three times:
#   1. the service asks for nothing: the application 3.1.0 starts;
#   2. the service forces an archive update: the updater fetches and unpacks
#      it and starts the new application 3.2.0; the launcher ends with 1;
#   3. the service asks for nothing again: 3.2.0 starts.
# Runs headless (messages on standard error); ZELT_DEMO_GUI=1 keeps $DISPLAY,
# and then the updater's window waits for its confirm button.
#   BUILD_DIR=...   build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
B="${BUILD_DIR:-build}"
BUILD_DIR="$B" bash scripts/build.sh --target TarvekOrrelinLauncher TarvekOrrelinSign zelt-version-server update

demo=$(mktemp -d "${TMPDIR:-/tmp}/launcher-demo-XXXXXX")
app="$demo/app"
srv="$demo/server"
mkdir -p "$app/resources/app/src" "$srv/packages" "$demo/run" "$demo/tmp" "$demo/pkg"
export XDG_RUNTIME_DIR="$demo/run" ZELT_REGISTRY_ROOT="$demo/registry" TMPDIR="$demo/tmp"
export no_proxy="127.0.0.1,localhost,::1"
[ "${ZELT_DEMO_GUI:-0}" = 1 ] || unset DISPLAY WAYLAND_DISPLAY

server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT

# The installation.
cp "$B/launcher/TarvekOrrelinLauncher" "$B/updater/update" "$app/"
cat > "$app/TarvekOrrelin" <<APP
#!/bin/sh
echo "TarvekOrrelin \$(cat version.txt) started in \$(pwd)" >> "$demo/app.log"
APP
chmod 755 "$app/TarvekOrrelin"
echo 3.1.0 > "$app/version.txt"
printf '# files of the installation\n' > "$app/install.manifest"
printf '[update]\nrun=TarvekOrrelin\n' > "$app/kesh.ini"
"$B/launcher/TarvekOrrelinSign" sign launcher/keys/dev_secret_key.hex "$app/TarvekOrrelin" "$app/TarvekOrrelinLauncher"

# One companion application on this machine (a key of the registry store).
mkdir -p "$ZELT_REGISTRY_ROOT/HKCU/Software/Wayfarer/VPNClient"

# The version service.
"$B/devserver/http/zelt-version-server" "$srv" > "$demo/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$demo/port" ] && break; sleep 0.1; done
port=$(head -n1 "$demo/port")
printf '[base]\nappserver=http://127.0.0.1:%s\nversioncode=3.1.0\nspecial=pc\n' "$port" > "$app/resources/app/src/app.conf"

# An update package: a new version file.
echo 3.2.0 > "$demo/pkg/version.txt"
(cd "$demo/pkg" && cmake -E tar cf "$srv/packages/app 3.2.0.zip" --format=zip version.txt)
# Signed with the development key, as the updater refuses unsigned packages.
"$B/launcher/TarvekOrrelinSign" sign launcher/keys/dev_secret_key.hex "$srv/packages/app 3.2.0.zip"

run() {
  echo "== $1"
  set +e
  (cd "$app" && ./TarvekOrrelinLauncher)
  echo "launcher exit code: $?"
  set -e
  sleep 0.5  # the application is not waited for
  echo "instList.txt: $(cat "$app/instList.txt")"
}

run "no update offered"
printf '{"code":200,"message":"ok","data":{"forceUpdate":"true","incrUpgradeSrc":[],"src":"http://127.0.0.1:%s/packages/app 3.2.0.zip","version":"3.2.0"}}' "$port" > "$srv/reply.json"
run "forced archive update"
echo "kesh.ini after the update:"; cat "$app/kesh.ini"
rm "$srv/reply.json"
run "no update offered"

echo "== application log"
cat "$demo/app.log"
grep -q "3.2.0 started" "$demo/app.log" && echo "launcher demo: OK (files in $demo)"
