#!/usr/bin/env bash
# The camera's ports between peers that use many connections, with their figures: attackers
# connect from 127.0.0.2, newcomers and sessions from 127.0.0.1 (port_probe --from). quarnel runs
# on the simulated camera (tools/lib/quarnel_harness.sh), alone or under vastrel; each figure is
# printed on a line of its own with its goal beside it.
#  1. dribble: quarnel under a descriptor limit of 1024 (each server's share 298 connections); 300
#     connections on the control port each write every 0.8 s the rest of their last version
#     request joined to the first five bytes of the next (every request complete within 1 s, so
#     none stalls); a newcomer's version request at 10, 20 and 30 s: its answer time (goal: within
#     2 s). Then 300 such connections dribbling start and stop requests on image port P+1, and a
#     new stream client at 10, 20 and 30 s: its first colour and disparity images (goal: 3 s).
#  2. burst204: quarnel under vastrel, limit 1024; 298 connections each write 30 joined disparity
#     shifts (+1 and -1 tenth in turn); newcomer version requests at 5, 15 and 30 s (goal: 2 s);
#     quarnel's process before and after (goal: kept), the largest heartbeat gap (goal: at most the
#     heartbeat interval + 2 s), vastrel's restart actions (goal: none), the replies in order.
#  3. mixed: as burst204 at the default descriptor limit, 1,000 connections each writing 15
#     requests of version, set-time and shift in turn.
#  4. newcomers: quarnel alone, limit 1024; 298 connections each write 30 joined set-time
#     requests; 2 s into the burst 20 newcomers ask for the version at once (goal: all answered
#     within 5 s, none reset).
#  5. session: quarnel alone, limit 1024; a session asks for the version, then 1,100 connections
#     that each make one request arrive (and are held); the session asks every 5 s for 30 s
#     (goal: every request answered).
#   tools/fair_peers/run.sh [--build DIR] [--keep] [dribble|burst204|mixed|newcomers|session ...]
#   (default all; about 10 minutes here; needs the build's port_probe, quarnel and vastrel)
# --keep: keep the work folder (board root, logs, each probe's output) for inspection.
usage() {
  echo "usage: tools/fair_peers/run.sh [--build DIR] [--keep] [dribble|burst204|mixed|newcomers|session ...]"
  echo "  (default all; --build: the build folder, default build/plain; --keep: keep the work folder)"
}
set -euo pipefail
cd "$(dirname "$0")/../.."

source tools/lib/quarnel_harness.sh
figure_options usage "dribble|burst204|mixed|newcomers|session" "$@"
probe="$build/tools/port_pressure/port_probe"
for program in "$probe" "$build/tools/camera_client/camera_client" "$build/service/quarnel" "$build/watchdog/vastrel"; do
  [ -x "$program" ] || { echo "fair_peers: $program is not built" >&2; exit 1; }
done

readonly attacker=127.0.0.2 newcomer=127.0.0.1
readonly descriptor_limit=1024 share_at_limit=298
readonly dribblers=300 dribble_period_s=0.8 dribble_seconds=42
readonly burst_requests=30 mixed_connections=1000 mixed_requests=15
readonly newcomer_count=20 newcomer_goal_s=5 newcomers_after_s=2
readonly session_flood=1100 session_period_s=5 session_seconds=31
readonly version_goal_s=2 stream_goal_s=3 heartbeat_slack_s=2

port=$((20000 + RANDOM % 12000))
heartbeat_port=$((port + 4))
daemon_port=$((port + 5))
yrd_port=$((port + 1))
control_port=$((port + 2))
work="$(mktemp -d /tmp/fair-peers-XXXXXX)"
cleanup() {
  quarnel_stop
  local job
  for job in $(jobs -p); do kill "$job" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

record() { sed -n "s/.*name=$2 type=integer value=\([0-9]*\).*/\1/p" "$1"; }
heartbeat_s="$(record service/config/$quarnel_config_name local_heartbeat_interval_in_second)"
check_period_s="$(record watchdog/config/$vastrel_config_name check_period)"
echo "fair_peers: base port $port; shipped configurations: quarnel's heartbeat every ${heartbeat_s} s," \
  "vastrel's check period ${check_period_s} s"
quarnel_prepare_root
qelt_log="$work/root/data/log/qelt.log"
part_start_day=0

# "met" when the awk condition $1 holds, else "MISSED".
verdict() { awk "BEGIN { exit !($1) }" && echo met || echo MISSED; }
# A timed probe's line $1: every newcomer served, the slowest within $2 s.
timed_verdict() {
  local slowest unserved
  slowest="$(sed -n 's/.*slowest=\([-0-9.]*\) s.*/\1/p' <<< "$1")"
  unserved="$(sed -n 's/.*unserved=\([0-9]*\) .*/\1/p' <<< "$1")"
  verdict "\"$unserved\" == \"0\" && ${slowest:--1} >= 0 && ${slowest:--1} <= $2"
}
# A burst's line $1: every connection that stayed open got every reply, in order, and a connection
# that was closed to make room ended by reset (never by an orderly close after a wrong reply).
burst_verdict() {
  local ended resets
  ended="$(sed -n 's/.* ended=\([0-9]*\).*/\1/p' <<< "$1")"
  resets="$(sed -n 's/.* ended=[0-9]* (reset=\([0-9]*\)).*/\1/p' <<< "$1")"
  if [[ "$1" == *" in_order "* ]] && [[ "$1" == *" unfinished=0 "* ]] &&
     { [ "$ended" = "0" ] || [ "$ended" = "$resets" ]; }; then echo met; else echo MISSED; fi
}
limit_text() {
  echo "$(awk '/^Max open files/ { print "limit soft=" $4 " hard=" $5 }' "/proc/$service_pid/limits");" \
    "$(grep -o 'Descriptor limit .*' "$work/quarnel.log" | head -1 || true)"
}

# The heartbeat intervals of part $1 from 10 s before time of day $2 on (or from the part's start,
# so that the quarnel of an earlier part is not counted), and the largest of them.
heartbeat_figures() {
  local gaps largest limit=$((heartbeat_s + heartbeat_slack_s)) from
  from="$(awk -v s="$2" -v p="$part_start_day" 'BEGIN { print (s - 10 > p ? s - 10 : p) }')"
  gaps="$(heartbeat_times "$qelt_log" "$from" | intervals)"
  largest="$(sed -n 's/.*largest=\([0-9.]*\).*/\1/p' <<< "$gaps")"
  echo "$1: largest heartbeat gap from 10 s before the burst: ${largest:-none} s (goal: at most $limit s):" \
    "$(verdict "\"$largest\" != \"\" && ${largest:-0} <= $limit")"
  echo "$1: heartbeat intervals (s): $(head -1 <<< "$gaps")"
}

start_alone() {
  part_start_day="$(day_seconds)"
  quarnel_start prlimit --nofile="$descriptor_limit:$descriptor_limit"
  quarnel_wait_frames
  echo "$1: quarnel alone, $(limit_text)"
}

# One dribble against port $2 ("control" or "image" kind $3), newcomers of kind $4 at 10, 20, 30 s.
dribble_port() {
  local name="$1" target="$2" kind="$3" newcomer_kind="$4" goal="$5" dribbler timed
  "$probe" --from "$attacker" dribble 127.0.0.1 "$target" "$dribblers" "$kind" "$dribble_period_s" \
    "$dribble_seconds" > "$work/dribble-$kind.txt" 2>&1 &
  dribbler=$!
  timed="$("$probe" --from "$newcomer" timed 127.0.0.1 "$target" "$newcomer_kind" 10 20 30 2>&1 || true)"
  wait "$dribbler" || true
  echo "dribble: $name: $(cat "$work/dribble-$kind.txt")"
  echo "dribble: $name: newcomer ${newcomer_kind}s at 10, 20, 30 s (goal: each within $goal s):" \
    "$(timed_verdict "$timed" "$goal"): $timed"
}

part_dribble() {
  start_alone dribble
  dribble_port "control port $control_port" "$control_port" control version "$version_goal_s"
  sleep 2
  dribble_port "image port $yrd_port" "$yrd_port" image stream "$stream_goal_s"
  echo "dribble: connections closed to make room: $(grep -c 'close the client that gives way first' "$work/quarnel.log" || true)" \
    "lines, stalled requests closed: $(grep -c 'left a request incomplete' "$work/quarnel.log" || true) lines (rate-limited)"
  quarnel_stop
}

# A burst under vastrel: $1 the part's name, $2 connections, $3 requests each, $4 kind; the rest
# is the command in front of vastrel (a descriptor limit, or none).
watched_burst() {
  local name="$1" connections="$2" requests="$3" kind="$4" burster timed before after start_day line
  shift 4
  part_start_day="$(day_seconds)"
  quarnel_start_under_vastrel "$@"
  quarnel_wait_frames
  echo "$name: quarnel under vastrel, $(limit_text)"
  before="$service_pid"
  start_day="$(day_seconds)"
  "$probe" --from "$attacker" burst 127.0.0.1 "$control_port" "$connections" "$requests" "$kind" \
    > "$work/$name-burst.txt" 2>&1 &
  burster=$!
  timed="$("$probe" --from "$newcomer" timed 127.0.0.1 "$control_port" version 5 15 30 2>&1 || true)"
  wait "$burster" || true
  sleep "$check_period_s"  # what vastrel does once the burst is over
  after="$(quarnel_pid_under_vastrel)"
  line="$(cat "$work/$name-burst.txt")"
  echo "$name: $line"
  echo "$name: every reply of the connections that stay open, in order; those closed to make room end by" \
    "reset (goal): $(burst_verdict "$line")"
  echo "$name: newcomer versions at 5, 15, 30 s (goal: each within $version_goal_s s):" \
    "$(timed_verdict "$timed" "$version_goal_s"): $timed"
  echo "$name: quarnel's process before=$before after=${after:-none} (goal: kept):" \
    "$([ "$before" = "$after" ] && echo met || echo MISSED)"
  heartbeat_figures "$name" "$start_day"
  echo "$name: vastrel's restart actions: $(vastrel_restarts) (goal: none):" \
    "$([ "$(vastrel_restarts)" = 0 ] && echo met || echo MISSED)"
  quarnel_stop
}

part_burst204() {
  watched_burst burst204 "$share_at_limit" "$burst_requests" shift prlimit --nofile="$descriptor_limit:$descriptor_limit"
}

part_mixed() { watched_burst mixed "$mixed_connections" "$mixed_requests" mixed; }

part_newcomers() {
  local burster line start_day
  start_alone newcomers
  start_day="$(day_seconds)"
  "$probe" --from "$attacker" burst 127.0.0.1 "$control_port" "$share_at_limit" "$burst_requests" set-time \
    > "$work/newcomers-burst.txt" 2>&1 &
  burster=$!
  sleep "$newcomers_after_s"
  line="$("$probe" --from "$newcomer" newcomers 127.0.0.1 "$control_port" "$newcomer_count" "$newcomer_goal_s" 2>&1 || true)"
  wait "$burster" || true
  echo "newcomers: $(cat "$work/newcomers-burst.txt")"
  local answered
  answered="$(sed -n 's/.* answered=\([0-9]*\) .*/\1/p' <<< "$line")"
  echo "newcomers: $newcomer_count newcomers ${newcomers_after_s} s into the burst (goal: all answered within" \
    "$newcomer_goal_s s, none reset): $([ "$answered" = "$newcomer_count" ] && [[ "$line" == *" ended=0"* ]] &&
      echo met || echo MISSED): $line"
  heartbeat_figures newcomers "$start_day"
  quarnel_stop
}

part_session() {
  local session holder started arrived line counts
  start_alone session
  "$probe" --from "$newcomer" session 127.0.0.1 "$control_port" "$session_period_s" "$session_seconds" \
    > "$work/session.txt" 2>&1 &
  session=$!
  sleep 1  # the session's first request is answered
  started="$(date +%s.%N)"
  "$probe" --from "$attacker" hold 127.0.0.1 "$control_port" "$session_flood" request $((session_seconds + 5)) \
    > "$work/session-hold.txt" 2>&1 &
  holder=$!
  until [ -s "$work/session-hold.txt" ] || ! kill -0 "$holder" 2>/dev/null; do sleep 0.05; done
  arrived="$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')"
  wait "$session" || true
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  line="$(cat "$work/session.txt")"
  echo "session: $(cat "$work/session-hold.txt") from $attacker, all connected within $arrived s"
  counts="$(sed -n 's/^session: \([0-9]*\) of \([0-9]*\) requests answered.*/\1 \2/p' <<< "$line")"
  echo "session: the session from $newcomer asking every $session_period_s s for $((session_seconds - 1)) s," \
    "$(((session_seconds - 1) / session_period_s + 1)) requests (goal: every request answered):" \
    "$([ -n "$counts" ] && [ "${counts% *}" = "${counts#* }" ] && echo met || echo MISSED): $(tr '\n' ' ' <<< "$line")"
  quarnel_stop
}

for part in "${parts[@]}"; do
  "part_$part"
done
