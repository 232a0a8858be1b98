#!/usr/bin/env bash
# Builds and runs every benchmark and prints one table of ratios, each beside
# its goal. All traffic stays on loopback; the MQTT peer (Debian's mosquitto
# broker and its C client) is started here on a free port.
#
#   bash bench/compare.sh
#   SYNC_MESSAGES=20000 STORE_MESSAGES=1000000 RSS_MESSAGES=100000 bash bench/compare.sh
#
# BUILD_DIR picks the build folder (default build). Raw results go to
# $OUT_DIR (default a temp folder, printed at the end); TABLE_ONLY=1 with
# OUT_DIR set prints the table again from an earlier run. Needs jq, mosquitto
# and libmosquitto-dev (scripts/setup-deps.sh installs them). Figures on a
# shared machine are noisy: compare ratios within one run, and repeat.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
sync_messages="${SYNC_MESSAGES:-20000}"
store_messages="${STORE_MESSAGES:-1000000}"
rss_messages="${RSS_MESSAGES:-100000}"
out="${OUT_DIR:-$(mktemp -d)}"
mkdir -p "$out"

for tool in jq /usr/sbin/mosquitto /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare: $tool missing (bash scripts/setup-deps.sh)" >&2; exit 1; }
done

run_all() {
BUILD_DIR="$build" bash scripts/build.sh --target core_sync_intake_bench send_bench storage_bench \
    protocol_codec_bench mqtt_peer zelt_devserver zelt_chat_demo >"$out/build.log"

  pids=()
  cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  }
  trap cleanup EXIT

  free_port() {
    # Port 0 bound and released: the kernel's pick of a free loopback port.
    local p
    p="$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen=>1,LocalAddr=>"127.0.0.1",LocalPort=>0)->sockport')"
    echo "$p"
  }

  # ---- runs -------------------------------------------------------------------------

  echo "compare: sync intake and end-to-end sync ($sync_messages messages)" >&2
  "$build/bench/core/core_sync_intake_bench" --messages "$sync_messages" --benchmark_out="$out/sync.json" \
    --benchmark_out_format=json >"$out/sync.txt" 2>&1

  echo "compare: send over loopback and stored send" >&2
  "$build/bench/net/send_bench" --benchmark_out="$out/send.json" --benchmark_out_format=json >"$out/send.txt" 2>&1

  echo "compare: MQTT peer" >&2
  mport="$(free_port)"
  printf '%s\n' "listener $mport 127.0.0.1" "allow_anonymous true" "persistence false" "set_tcp_nodelay true" \
    "max_inflight_messages 0" "max_queued_messages 100000" >"$out/mosquitto.conf"
  /usr/sbin/mosquitto -c "$out/mosquitto.conf" >"$out/mosquitto.log" 2>&1 &
  pids+=($!)
  sleep 0.5
  # The link's chat message body is about this size (encoded UpStreamMessage).
  "$build/bench/peer/mqtt_peer" --port "$mport" --payload 96 --messages 20000 >"$out/mqtt.txt"

  echo "compare: store queries at $store_messages messages" >&2
  "$build/bench/storage/storage_bench" --messages "$store_messages" --benchmark_out="$out/storage.json" \
    --benchmark_out_format=json >"$out/storage.txt" 2>&1

  echo "compare: codec" >&2
  "$build/bench/protocol/protocol_codec_bench" --benchmark_out="$out/codec.json" --benchmark_out_format=json \
    >"$out/codec.txt" 2>&1

  echo "compare: peak memory of a $rss_messages-message sync" >&2
  "$build/devserver/link/zelt_devserver" --port 0 >"$out/devserver.out" 2>&1 &
  pids+=($!)
  dport=""
  for _ in $(seq 1 100); do
    dport="$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out/devserver.out")"
    [ -n "$dport" ] && break
    sleep 0.1
  done
  [ -n "$dport" ] || { echo "compare: development server did not start" >&2; exit 1; }
  demo="$build/examples/zelt_chat_demo"
  left="$rss_messages"
  while [ "$left" -gt 0 ]; do
    n=$(( left < 5000 ? left : 5000 ))
    "$demo" send --port "$dport" --user bob --to alice --count "$n" --timeout 300 --data "$out/bob" >/dev/null
    left=$(( left - n ))
  done
  /usr/bin/time -f "%M" -o "$out/rss.txt" "$demo" receive --port "$dport" --user alice --from bob \
    --expect "$rss_messages" --timeout 600 --data "$out/alice" >/dev/null
}

# TABLE_ONLY=1 prints the table again from the results already in $OUT_DIR.
[ -n "${TABLE_ONLY:-}" ] || run_all

# ---- table --------------------------------------------------------------------------

rate() {  # file, benchmark name prefix, counter
  jq -r --arg n "$2" --arg c "$3" \
    '[.benchmarks[] | select(.name | startswith($n)) | .[$c]] | first // 0' "$1"
}
time_ns() {  # file, benchmark name prefix: CPU time per iteration in ns
  jq -r --arg n "$1" \
    '[.benchmarks[] | select(.name | startswith($n)) |
      .cpu_time * (if .time_unit == "ms" then 1e6 elif .time_unit == "us" then 1e3 else 1 end)] | first // 0' "$2"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
verdict() { awk -v v="$1" -v g="$2" -v dir="$3" 'BEGIN {
  if (v == "n/a") { print "no figure"; exit }
  ok = (dir == "min") ? (v + 0 >= g + 0) : (v + 0 <= g + 0); print ok ? "met" : "NOT met" }'; }
row() { printf "%-64s %14s %12s  %s\n" "$1" "$2" "$3" "$4"; }

intake="$(rate "$out/sync.json" BM_SyncIntake items_per_second)"
bare_insert="$(rate "$out/sync.json" BM_BareInsert items_per_second)"
e2e="$(rate "$out/sync.json" BM_OfflineSyncEndToEnd items_per_second)"
e2e_cpu="$(rate "$out/sync.json" BM_OfflineSyncEndToEnd msgs_per_cpu_s)"
# The intake's rate counts CPU time; the same items over its wall time:
intake_wall="$(jq -r '[.benchmarks[] | select(.name | startswith("BM_SyncIntake")) |
  .items_per_second * .cpu_time / .real_time] | first // 0' "$out/sync.json")"
bare_commit="$(rate "$out/send.json" BM_BareCommitPerMessage msgs_per_s)"
stored64="$(rate "$out/send.json" "BM_Send/window:64/stored:1" msgs_per_s)"

echo
row "what (ratios within this run)" "measured" "goal" ""
r="$(ratio "$intake" "$bare_insert")"
row "sync intake vs bare insert" "$r" ">= 0.8" "$(verdict "$r" 0.8 min)"
r="$(ratio "$e2e" "$intake")"
row "end-to-end offline sync ($sync_messages, wall) vs core intake (CPU)" "$r" ">= 0.5" "$(verdict "$r" 0.5 min)"
r="$(ratio "$e2e" "$intake_wall")"
row "  the same, both by wall time" "$r" ">= 0.5" "$(verdict "$r" 0.5 min)"
r="$(ratio "$e2e_cpu" "$intake")"
row "  the same, both by CPU time (client and server process)" "$r" ">= 0.5" "$(verdict "$r" 0.5 min)"
for w in 1 64 512; do
  link="$(rate "$out/send.json" "BM_Send/window:$w/stored:0" msgs_per_s)"
  peer="$(sed -n "s/^mqtt window=$w .*msgs_per_s=\([0-9]*\).*/\1/p" "$out/mqtt.txt")"
  r="$(ratio "$link" "${peer:-0}")"
  row "link send, $w in flight, vs MQTT QoS-1 peer (best client)" "$r" ">= 1.5" "$(verdict "$r" 1.5 min)"
done
r="$(ratio "$stored64" "$bare_commit")"
row "stored send, 64 in flight, vs bare SQLite one commit/message" "$r" ">= 1.0" "$(verdict "$r" 1.0 min)"
for q in History:0.9 ConversationList:0.7 Mentions:; do
  name="${q%%:*}"
  goal="${q#*:}"
  mine="$(time_ns "BM_$name" "$out/storage.json")"
  bare="$(time_ns "BM_Bare$name" "$out/storage.json")"
  r="$(ratio "$bare" "$mine")"
  if [ -n "$goal" ]; then
    row "$name at $store_messages messages vs bare SQL" "$r" ">= $goal" "$(verdict "$r" "$goal" min)"
  else
    row "$name at $store_messages messages vs bare SQL" "$r" "" ""
  fi
done
for q in Mentions OwnCopyLookup; do
  ms="$(awk -v t="$(time_ns "BM_$q" "$out/storage.json")" 'BEGIN { printf "%.3f", t / 1e6 }')"
  row "$q at $store_messages messages (ms, CPU)" "$ms" "< 1" "$(verdict "$ms" 1 max)"
done
kib="$(cat "$out/rss.txt")"
mib="$(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
row "peak RSS of a $rss_messages-message sync (MiB, example client)" "$mib" "<= 32" "$(verdict "$mib" 32 max)"
for size in 64 4096 131071; do
  t="$(jq -r --arg s "$size" '[.benchmarks[] | select(.name | test("Encode.*/" + $s + "$")) | .cpu_time] | first // empty' \
    "$out/codec.json" 2>/dev/null || true)"
  [ -n "$t" ] && row "encode a chat message of $size bytes (ns, CPU)" "$(printf "%.0f" "$t")" "" ""
done
echo
echo "raw results: $out"
