#!/usr/bin/env bash
# Places on the camera's ports that peers hold without using them, and the lines peers make the
# library write, with their figures: each figure on a line of its own with its goal beside it
# ("met" or "MISSED"). quarnel runs on the simulated camera (tools/lib/quarnel_harness.sh); the
# peers are port_probe's modes, attackers from 127.0.0.2 or from many loopback addresses
# (--from-range), newcomers from 127.0.0.1. The parts (README.md beside this script):
#   halfclosed  streams half-closed with acknowledgements waiting, beside a good client
#   addresses   one dribbling connection from each of 300 (limit 1024) and 1,030 addresses (shipped limit)
#   nonreaders  8 addresses whose stream clients never read, opened anew every 10.3 s
#   lines       the log lines of connections closed by reset, and of 1,000 connections held
usage() {
  echo "usage: tools/held_places/run.sh [--build DIR] [--keep] [halfclosed|addresses|nonreaders|lines ...]"
  echo "  (default all, about 7 minutes here; needs the build's port_probe, camera_client and quarnel;"
  echo "  --build: the build folder, default build/plain; --keep: keep the work folder for inspection)"
}
set -euo pipefail
cd "$(dirname "$0")/../.."

source tools/lib/quarnel_harness.sh
figure_options usage "halfclosed|addresses|nonreaders|lines" "$@"
probe="$build/tools/port_pressure/port_probe"
for program in "$probe" "$build/tools/camera_client/camera_client" "$build/service/quarnel"; do
  [ -x "$program" ] || { echo "held_places: $program is not built" >&2; exit 1; }
done

readonly attacker=127.0.0.2 newcomer=127.0.0.1 good_from=127.0.0.3
readonly descriptor_limit=1024
# halfclosed
readonly good_seconds=30 rounds=16 round_s=0.5 busy=600 stream_cap=8 rss_goal_mb=100
# addresses
readonly dribble_period_s=0.8 dribble_seconds=42 session_period_s=5 version_goal_s=2 stream_goal_s=3
# nonreaders
readonly nonreader_addresses=8 nonreader_period_s=10.3 nonreader_seconds=60 newcomer_every_s=5
# lines
readonly reset_addresses=250 reset_seconds=15 held=1000 held_seconds=20 newcomer_period_s=3 lines_goal=10
readonly quiet_seconds=10 log_settle_s=1.5

port=$((20000 + RANDOM % 12000))
heartbeat_port=$((port + 4))
daemon_port=$((port + 5))
yrd_port=$((port + 1))
control_port=$((port + 2))
work="$(mktemp -d /tmp/held-places-XXXXXX)"
cleanup() {
  quarnel_stop
  local job
  for job in $(jobs -p); do kill "$job" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

echo "held_places: base port $port (image port P+1 = $yrd_port, control P+2 = $control_port);" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
quarnel_prepare_root

# "met" when the awk condition $1 holds, else "MISSED".
verdict() { awk "BEGIN { exit !($1) }" && echo met || echo MISSED; }
# A timed probe's line $1: every newcomer served, the slowest within $2 s.
timed_verdict() {
  local slowest unserved
  slowest="$(sed -n 's/.*slowest=\([-0-9.]*\) s.*/\1/p' <<< "$1")"
  unserved="$(sed -n 's/.*unserved=\([0-9]*\) .*/\1/p' <<< "$1")"
  verdict "\"$unserved\" == \"0\" && ${slowest:--1} >= 0 && ${slowest:--1} <= $2"
}
# The value of `name=value` (a number) in line $2.
field() { sed -n "s/.*[ (]$1=\([-0-9.]*\).*/\1/p" <<< "$2" | head -1; }
# A stream line's colour images a second.
stream_fps() {
  awk -v c="$(sed -n 's/.* colour=\([0-9]*\) .*/\1/p' <<< "$1")" -v s="$(sed -n 's/.* after \([0-9.]*\) s.*/\1/p' <<< "$1")" \
    'BEGIN { printf "%.2f", (s > 0 ? c / s : 0) }'
}
# "within a fifth" of $2: $1 at least four fifths of it.
within_fifth() { verdict "${1:-0} >= 0.8 * ${2:-0} && ${2:-0} > 0"; }
mb() { awk -v k="${1:-0}" 'BEGIN { printf "%.0f", k / 1024 }'; }
limit_text() {
  echo "$(awk '/^Max open files/ { print "limit soft=" $4 " hard=" $5 }' "/proc/$service_pid/limits");" \
    "$(grep -o 'Descriptor limit .*' "$work/quarnel.log" | head -1 || true)"
}
start_quarnel() {
  quarnel_start "$@"
  quarnel_wait_frames
}
# Runs the command in the background, sampling quarnel's resident memory (kB) every 0.5 s into
# $work/rss.txt until it ends; its output goes to file $1.
run_sampling() {
  local out="$1" pid
  shift
  : > "$work/rss.txt"
  "$@" > "$out" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    quarnel_rss_kb >> "$work/rss.txt" 2>/dev/null || true
    sleep 0.5
  done
  wait "$pid" || true
}
rss_last() { tail -1 "$work/rss.txt"; }
rss_peak() { sort -n "$work/rss.txt" | tail -1; }

# ---- halfclosed ----
# The attack with its streams ending as $1 says (half-close, or keep-open for the control of the
# same peers and packets); its line in $work/halfclosed-$1.txt, quarnel's resident memory sampled.
halfclosed_attack() {
  run_sampling "$work/halfclosed-$1.txt" "$probe" --from "$attacker" halfclosed 127.0.0.1 "$yrd_port" "$newcomer" \
    "$good_seconds" "$rounds" "$round_s" "$busy" "$1"
}

part_halfclosed() {
  start_quarnel
  echo "halfclosed: quarnel at the shipped descriptor limit, $(limit_text)"
  local alone alone_fps alone_rss line most good_fps end_rss
  run_sampling "$work/alone.txt" "$probe" --from "$newcomer" stream 127.0.0.1 "$yrd_port" "$good_seconds"
  alone="$(cat "$work/alone.txt")"
  alone_fps="$(stream_fps "$alone")"
  alone_rss="$(rss_last)"
  echo "halfclosed: control: the good client from $newcomer alone on port $yrd_port: $alone_fps colour fps," \
    "quarnel's resident memory $(mb "$alone_rss") MB ($alone)"
  halfclosed_attack half-close
  line="$(cat "$work/halfclosed-half-close.txt")"
  end_rss="$(rss_last)"
  echo "halfclosed: $line"
  most="$(field most_receiving "$line")"
  good_fps="$(field good_fps "$line")"
  echo "halfclosed: the most clients that received one colour frame on port $yrd_port: ${most:-none}" \
    "(goal: at most $stream_cap): $(verdict "\"$most\" != \"\" && ${most:-0} <= $stream_cap")"
  echo "halfclosed: quarnel's resident memory at the end $(mb "$end_rss") MB (peak $(mb "$(rss_peak)") MB), with the" \
    "good client alone $(mb "$alone_rss") MB (goal: within $rss_goal_mb MB):" \
    "$(verdict "${end_rss:-0} - ${alone_rss:-0} <= $rss_goal_mb * 1024 && ${end_rss:-0} > 0")"
  echo "halfclosed: the good client's rate ${good_fps:-none} colour fps, alone $alone_fps (goal: within a fifth):" \
    "$(within_fifth "$good_fps" "$alone_fps")"
  quarnel_stop
  # The peers' ended connections leave quarnel's table only once their queued packets are served:
  # the control of the same peers without the half-close gets a quarnel of its own.
  start_quarnel
  halfclosed_attack keep-open
  line="$(cat "$work/halfclosed-keep-open.txt")"
  echo "halfclosed: control (a fresh quarnel): the same peers and packets without the half-close: most receiving" \
    "of one colour frame $(field most_receiving "$line"), quarnel's resident memory at the end $(mb "$(rss_last)") MB," \
    "the good client's rate $(field good_fps "$line") colour fps ($line)"
  quarnel_stop
}

# ---- addresses ----
# Dribblers from $2 addresses on port $3 (kind $4), newcomers of kind $5 at 10, 20, 30 s with goal $6 s.
dribble_addresses() {
  local name="$1" count="$2" target="$3" kind="$4" newcomer_kind="$5" goal="$6" dribbler timed
  "$probe" --from-range 127.0.1.1 "$count" dribble 127.0.0.1 "$target" "$count" "$kind" "$dribble_period_s" \
    "$dribble_seconds" > "$work/dribble.txt" 2>&1 &
  dribbler=$!
  timed="$("$probe" --from "$newcomer" timed 127.0.0.1 "$target" "$newcomer_kind" 10 20 30 2>&1 || true)"
  wait "$dribbler" || true
  echo "addresses: $name: $(cat "$work/dribble.txt")"
  echo "addresses: $name: newcomer ${newcomer_kind}s from $newcomer at 10, 20, 30 s (goal: each within $goal s):" \
    "$(timed_verdict "$timed" "$goal"): $timed"
}

addresses_setting() {
  local name="$1" count="$2" session line counts
  shift 2
  start_quarnel "$@"
  echo "addresses: $name: $(limit_text)"
  "$probe" --from "$newcomer" session 127.0.0.1 "$control_port" "$session_period_s" $((dribble_seconds + 3)) \
    > "$work/session.txt" 2>&1 &
  session=$!
  sleep 1  # the session's first request is answered before the crowd comes
  dribble_addresses "$name: control port $control_port" "$count" "$control_port" control version "$version_goal_s"
  wait "$session" || true
  line="$(tr '\n' ' ' < "$work/session.txt")"
  counts="$(sed -n 's/^session: \([0-9]*\) of \([0-9]*\) requests answered.*/\1 \2/p' <<< "$line")"
  echo "addresses: $name: the session from $newcomer opened before the crowd, one version every" \
    "$session_period_s s (goal: every reply): $([ -n "$counts" ] && [ "${counts% *}" = "${counts#* }" ] &&
      echo met || echo MISSED): $line"
  sleep 2
  dribble_addresses "$name: image port $yrd_port" "$count" "$yrd_port" ack stream "$stream_goal_s"
  echo "addresses: $name: \"none gives way\" lines: $(grep -c 'none gives way' "$work/quarnel.log" || true)," \
    "connections closed to make room: $(grep -c 'close the client that gives way first' "$work/quarnel.log" || true) (rate-limited)"
  quarnel_stop
}

part_addresses() {
  addresses_setting "300 addresses, limit $descriptor_limit" 300 prlimit --nofile="$descriptor_limit:$descriptor_limit"
  addresses_setting "1,030 addresses, shipped limit" 1030
}

# ---- nonreaders ----
part_nonreaders() {
  local alone alone_fps good nonreaders timed offsets="" at good_fps
  start_quarnel
  echo "nonreaders: quarnel at the shipped descriptor limit, $(limit_text)"
  alone="$("$probe" --from "$good_from" stream 127.0.0.1 "$yrd_port" "$good_seconds" || true)"
  alone_fps="$(stream_fps "$alone")"
  echo "nonreaders: control: the good client from $good_from alone: $alone_fps colour fps ($alone)"
  "$probe" --from "$good_from" stream 127.0.0.1 "$yrd_port" $((nonreader_seconds + 6)) > "$work/good.txt" 2>&1 &
  good=$!
  sleep 1
  "$probe" --from-range 127.0.2.1 "$nonreader_addresses" nonreaders 127.0.0.1 "$yrd_port" "$nonreader_addresses" \
    "$nonreader_period_s" "$nonreader_seconds" > "$work/nonreaders.txt" 2>&1 &
  nonreaders=$!
  for ((at = newcomer_every_s; at <= nonreader_seconds; at += newcomer_every_s)); do offsets+=" $at"; done
  # shellcheck disable=SC2086  # the offsets are separate arguments
  timed="$("$probe" --from "$newcomer" timed 127.0.0.1 "$yrd_port" stream $offsets 2>&1 || true)"
  wait "$nonreaders" "$good" || true
  echo "nonreaders: $(cat "$work/nonreaders.txt")"
  echo "nonreaders: newcomer streams from $newcomer every $newcomer_every_s s (goal: colour and disparity each" \
    "within $stream_goal_s s): $(timed_verdict "$timed" "$stream_goal_s"): $timed"
  good="$(cat "$work/good.txt")"
  good_fps="$(stream_fps "$good")"
  echo "nonreaders: the good client from $good_from, started before the nonreaders (goal: kept):" \
    "$([[ "$good" == *still_open* ]] && echo met || echo MISSED): $good"
  echo "nonreaders: its rate $good_fps colour fps, alone $alone_fps (goal: within a fifth):" \
    "$(within_fifth "$good_fps" "$alone_fps")"
  quarnel_stop
}

# ---- lines ----
# The lines of quarnel's log file (what the logging library writes; its output also holds the
# matcher's own prints). The file is moved aside to qelt.log.1 when full: a phase spans at most
# one such move.
qelt_log="$work/root/data/log/qelt.log"
log_mark() { echo "$(stat -c %i "$qelt_log") $(wc -l < "$qelt_log")"; }
# The lines written since mark $1 (inode and line count), oldest first.
log_since() {
  local inode="${1% *}" count="${1#* }"
  if [ "$(stat -c %i "$qelt_log")" = "$inode" ]; then
    tail -n +$((count + 1)) "$qelt_log"
  else
    tail -n +$((count + 1)) "$qelt_log.1"
    cat "$qelt_log"
  fi
}
# The lines written since mark $1 over $2 seconds (phase $3): the rate of the network library's
# (tagged [QELTM]) with the goal $4 where given, the rate of all, and the five kinds written most
# (digits masked, the time stamp left out).
lines_figures() {
  local mark="$1" seconds="$2" name="$3" goal="${4:-}" gained rate library library_rate
  sleep "$log_settle_s"  # the counts of lines left out are written once their second is over
  gained="$(log_since "$mark" | wc -l)"
  library="$(log_since "$mark" | grep -c ' \[QELTM\] ' || true)"
  rate="$(awk -v n="$gained" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')"
  library_rate="$(awk -v n="$library" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')"
  if [ -n "$goal" ]; then
    echo "lines: $name: the library $library lines in $seconds s, $library_rate a second (goal: at most $goal):" \
      "$(verdict "$library_rate <= $goal"); all $gained lines, $rate a second"
  else
    echo "lines: $name: $gained lines in $seconds s, $rate a second (the library $library)"
  fi
  log_since "$mark" | sed -E 's/^[0-9]+-[0-9]+ [0-9:.]+ //; s/[0-9]+/N/g' | sort | uniq -c | sort -rn > "$work/kinds.txt"
  head -5 "$work/kinds.txt" | sed 's/^ */lines:   /'
  tail -n +6 "$work/kinds.txt" | awk '{ n += $1 } END { printf "lines:   and %d lines of %d other kinds\n", n, NR }'
}

part_lines() {
  local mark timed holder
  start_quarnel
  echo "lines: quarnel at the shipped descriptor limit, $(limit_text); lines counted in ${qelt_log#"$work/"}"
  mark="$(log_mark)"
  sleep "$quiet_seconds"
  lines_figures "$mark" "$quiet_seconds" "no peer"
  mark="$(log_mark)"
  echo "lines: $("$probe" --from-range 127.0.3.1 "$reset_addresses" resets 127.0.0.1 "$control_port" "$reset_seconds")"
  lines_figures "$mark" "$reset_seconds" "$reset_addresses addresses connecting, asking and closing by reset" "$lines_goal"
  mark="$(log_mark)"
  "$probe" --from "$attacker" hold 127.0.0.1 "$control_port" "$held" request "$held_seconds" > "$work/hold.txt" 2>&1 &
  holder=$!
  local offsets="" at
  for ((at = newcomer_period_s; at < held_seconds; at += newcomer_period_s)); do offsets+=" $at"; done
  # shellcheck disable=SC2086  # the offsets are separate arguments
  timed="$("$probe" --from "$newcomer" timed 127.0.0.1 "$control_port" version $offsets 2>&1 || true)"
  wait "$holder" || true
  echo "lines: $(cat "$work/hold.txt") from $attacker; $timed"
  lines_figures "$mark" "$held_seconds" "$held connections held, a newcomer every $newcomer_period_s s" "$lines_goal"
  quarnel_stop
}

for part in "${parts[@]}"; do
  "part_$part"
done
echo "held_places: load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
