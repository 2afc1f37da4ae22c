#!/usr/bin/env bash
# Image port capacity and memory of the depth service: quarnel on the simulated camera gets more
# image clients than its per-port cap at once (each client's frame rates are printed: the
# admitted ones stream, the others get nothing; frames and losses beside the rates, which count
# from the stream request), its resident memory with the cap full, then
# ROUNDS rounds of six clients coming and going, with its resident memory before and after.
#   tools/stream_capacity/run.sh [ROUNDS] [SECONDS]   (default 60 rounds, 10 s at full cap;
#   needs build/plain, or VARIANT=address)
# The `stopped` part instead holds COUNT stopped stream clients on each image port (each asked for
# the stream, received a whole colour and disparity image, and stopped it: stopped_holder) under a
# descriptor limit of 1024, and prints quarnel's resident memory with frames flowing and no
# client, then with the clients held, and the growth per connection; then the resident memory once
# they closed (what the streams left in the allocator, not held by any connection).
#   tools/stream_capacity/run.sh stopped [COUNT]   (default 280 a port)
set -euo pipefail
cd "$(dirname "$0")/../.."
usage="usage: tools/stream_capacity/run.sh [ROUNDS] [SECONDS]   (default 60 rounds, 10 s at full cap)
       tools/stream_capacity/run.sh stopped [COUNT]    (default 280 a port)"
for argument in "$@"; do
  case "$argument" in -h|--help) echo "$usage"; exit 0 ;; esac
done

part=capacity
if [ "${1:-}" = stopped ]; then
  part=stopped
  shift
fi
numbers=2
[ "$part" = capacity ] || numbers=1
for argument in "$@"; do
  [[ "$argument" =~ ^[0-9]+$ ]] || { echo "$usage" >&2; exit 2; }
done
[ $# -le "$numbers" ] || { echo "$usage" >&2; exit 2; }
rounds="${1:-60}"
seconds="${2:-10}"
stopped_count="${1:-280}"
build="$PWD/build/${VARIANT:-plain}"
cap="$(sed -n 's/^constexpr uint32_t kStipMaxClientsPerPort = \([0-9]*\);/\1/p' network/include/pelarin/stip.h)"
over_cap=2
round_clients=6
round_seconds=2
port=9220
heartbeat_port=9230
daemon_port=9231

descriptor_limit=1024
stopped_settle_seconds=3
stopped_hold_seconds=600

work="$(mktemp -d /tmp/stream-capacity-XXXXXX)"
source tools/lib/quarnel_harness.sh
cleanup() {
  quarnel_stop
  jobs -p | xargs -r kill 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
quarnel_prepare_root
rss_kb() { quarnel_rss_kb; }

# COUNT stopped clients on each image port under the descriptor limit: quarnel's share of it
# (logged at start) must admit them, or the oldest give way and the figure counts fewer.
stopped() {
  local holders=() p
  quarnel_start prlimit --nofile="$descriptor_limit:$descriptor_limit"
  quarnel_wait_frames
  echo "stopped: quarnel $(awk '/^Max open files/ { print "limit soft=" $4 " hard=" $5 }' "/proc/$service_pid/limits");" \
    "$(grep -o 'Descriptor limit .*' "$work/quarnel.log" | head -1)"
  sleep "$stopped_settle_seconds"
  local rss_idle
  rss_idle="$(rss_kb)"
  for p in "$port" $((port + 1)); do
    "$build/tools/stream_capacity/stopped_holder" 127.0.0.1 "$p" "$stopped_count" "$stopped_hold_seconds" \
      > "$work/stopped-$p.txt" &
    holders+=($!)
  done
  local h
  for h in 0 1; do
    until [ -s "$work/stopped-$((port + h)).txt" ]; do
      kill -0 "${holders[$h]}" 2>/dev/null || { echo "stopped_holder ended without its figures" >&2; exit 1; }
      sleep 0.2
    done
  done
  cat "$work"/stopped-*.txt
  sleep "$stopped_settle_seconds"  # freed memory goes back at the servers' next upkeep
  local rss_held connections
  rss_held="$(rss_kb)"
  connections="$(ss -Htn state established "( sport = :$port or sport = :$((port + 1)) )" | wc -l)"
  per_connection() { awk -v a="$1" -v b="$2" -v n="$connections" 'BEGIN { printf "%.1f", (n > 0 ? (b - a) / n : 0) }'; }
  echo "stopped: rss_kb frames_no_client=$rss_idle held=$rss_held connections_held=$connections" \
    "growth_kb_per_connection=$(per_connection "$rss_idle" "$rss_held")"
  kill "${holders[@]}" 2>/dev/null || true
  wait "${holders[@]}" 2>/dev/null || true
  sleep "$stopped_settle_seconds"
  local rss_closed
  rss_closed="$(rss_kb)"
  echo "stopped: rss_kb after_close=$rss_closed, so held by the connections" \
    "kb_per_connection=$(per_connection "$rss_closed" "$rss_held")"
  quarnel_stop
}

if [ "$part" = stopped ]; then
  stopped
  exit 0
fi

quarnel_start
quarnel_wait_frames

# Starts N clients for S seconds with output under $work/NAME-<n>.txt; waits for them all.
run_clients() {
  local n="$1" s="$2" name="$3" pids=()
  for ((c = 1; c <= n; c++)); do
    "$build/tools/camera_client/camera_client" --address 127.0.0.1 --port "$port" --seconds "$s" \
      --out "$work/out" --png-every 1000000 > "$work/$name-$c.txt" 2>&1 &
    pids+=($!)
  done
  sleep $((s / 2))
  rss_during="$(rss_kb)"
  for pid in "${pids[@]}"; do wait "$pid" || true; done
}

rss_start="$(rss_kb)"
run_clients $((cap + over_cap)) "$seconds" full
echo "cap=$cap clients=$((cap + over_cap)) rss_kb_with_cap_full=$rss_during"
for ((c = 1; c <= cap + over_cap; c++)); do
  fps="$(awk '$1 == "colour" || $1 == "disparity" { for (i = 2; i <= NF; i++) if ($i ~ /^(frames|lost|fps)=/) v[$1] = v[$1] " " $1 "_" $i }
    END { print substr(v["colour"], 2) v["disparity"] }' "$work/full-$c.txt")"
  echo "client$c $fps"
done
echo "refused_log_lines=$(grep -c 'Reach max connect' "$work/quarnel.log" || true)"

rss_before_rounds="$(rss_kb)"
for ((r = 1; r <= rounds; r++)); do run_clients "$round_clients" "$round_seconds" round; done
sleep 1
echo "rounds=$rounds clients_per_round=$round_clients rss_kb start=$rss_start before_rounds=$rss_before_rounds after_rounds=$(rss_kb)"
