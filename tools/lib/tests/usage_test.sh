#!/usr/bin/env bash
# Every script and tool a page names: --help and -h print its usage on standard output and end with
# status 0; an option it does not take prints the usage on standard error and ends with 2. Neither
# writes a file (the working folder and the repository's top folder stay as they were) nor starts
# a run (a run would outlast the guard's time-out and end with 124).
#   usage_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir="$1"
build="$2"
guard_seconds=60
programs=(
  scripts/build scripts/install-deps scripts/run-demo scripts/run-tests scripts/run-tests-aarch64
  board/make-root/make-root
  tools/config_mistakes/run.sh tools/readme_picture/make.sh tools/server_pressure/run.sh
  tools/service_figures/run.sh tools/shift_burst/run.sh tools/stall_figures/run.sh
  tools/stream_capacity/run.sh tools/system_soak/run.sh tools/port_pressure/run.sh tools/fair_peers/run.sh
  tools/held_places/run.sh
)
for tool in calib_generator camera_client cl_bench control_probe heartbeat_sender matcher_bench port_capacity \
            reinit_memory remap_bench stereo_demo stream_bench stream_capacity/stopped_holder video_device_bench \
            port_pressure/port_probe; do
  [[ "$tool" == */* ]] || tool="$tool/$tool"
  programs+=("$build/tools/$tool")
done

work="$(mktemp -d /tmp/usage-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT
top_before="$(ls -A "$source_dir")"
failures=0
# check PROGRAM ARGUMENT STATUS STREAM: the status it must end with and where its usage must go.
check() {
  local program="$1" argument="$2" expected="$3" stream="$4" status
  [[ "$program" == /* ]] || program="$source_dir/$program"
  mkdir "$work/run"
  (cd "$work/run" && exec timeout "$guard_seconds" "$program" "$argument" > "$work/stdout" 2> "$work/stderr")
  status=$?
  if [ "$status" != "$expected" ] || ! grep -q '^usage: ' "$work/$stream" || [ -n "$(ls -A "$work/run")" ]; then
    echo "FAILED: ${program#"$source_dir/"} $argument: status $status (expected $expected)," \
         "$stream: $(head -c 200 "$work/$stream"), written: $(ls -A "$work/run" | tr '\n' ' ')"
    failures=$((failures + 1))
  fi
  rm -rf "$work/run"
}
for program in "${programs[@]}"; do
  check "$program" --help 0 stdout
  check "$program" -h 0 stdout
  check "$program" --no-such-option 2 stderr
done
[ "$(ls -A "$source_dir")" = "$top_before" ] || { echo "FAILED: the repository's top folder changed"; failures=$((failures + 1)); }
echo "${#programs[@]} programs, $failures failures"
[ "$failures" = 0 ]
