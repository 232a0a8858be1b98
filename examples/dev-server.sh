# Sourced by the example scripts: the development messaging server on a free
# loopback port, in the background. start_dev_server needs $build (the build
# folder) and $work (a scratch folder) and sets $server_pid and $port;
# stop_dev_server ends it (safe to call when it never started).
start_dev_server() {
  # Port 0: the server takes a free loopback port and prints it.
  "$build/devserver/link/zelt_devserver" --port 0 >"$work/server.out" 2>&1 &
  server_pid=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.out")"
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "development server did not start" >&2
    cat "$work/server.out" >&2
    return 1
  fi
  echo "== development server on 127.0.0.1:$port"
}

stop_dev_server() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=""
}
