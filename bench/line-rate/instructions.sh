#!/usr/bin/env bash
# Two builds of the program at one request a second, counted in instructions,
# which a shared machine does not disturb the way it does CPU time: each runs
# under callgrind on an Xvfb display and a simulator of its own, connected with
# a click on "Connetti", and is counted over the same seconds once its start is
# over (the caret has stopped blinking). Both at once, fresh every round.
# Instructions are not time (a copy of a picture is few instructions and much
# memory), so read them beside side-by-side.sh, not instead of it.
#
#   bench/line-rate/instructions.sh build-a build-b [seconds] [rounds]   (defaults: 30, 3)
set -euo pipefail
cd "$(dirname "$0")/../.."

[ $# -ge 2 ] || { echo "usage: $0 build-a build-b [seconds] [rounds]" >&2; exit 2; }
builds=("$1" "$2")
seconds=${3:-30}
rounds=${4:-3}
settle=15  # past the caret's ten seconds of blinking after the connection
# One simulator for both, from whichever build has it.
sim=${builds[1]}/tools/ostrel-sim/ostrel-sim
[ -x "$sim" ] || sim=${builds[0]}/tools/ostrel-sim/ostrel-sim
for f in "${builds[0]}/src/ostrel-demo" "${builds[1]}/src/ostrel-demo" "$sim"; do
  [ -x "$f" ] || { echo "instructions.sh: $f not built" >&2; exit 1; }
done
for tool in Xvfb xdotool valgrind callgrind_control; do
  command -v "$tool" >/dev/null || { echo "instructions.sh: $tool missing (apt-get install xvfb xdotool valgrind)" >&2; exit 1; }
done
for n in "$seconds" "$rounds"; do
  [[ $n =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || { echo "instructions.sh: seconds and rounds must be positive numbers" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/ostrel-instructions-XXXXXX)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
xvfbs=()
trap 'stop_all; for x in "${xvfbs[@]}"; do kill "$x" 2>/dev/null; done; rm -rf "$tmp"' EXIT

wait_for() {  # what, tries of 0.1 s, command...
  local what=$1 tries=$2; shift 2
  local i
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  echo "instructions.sh: $what did not happen" >&2
  exit 1
}
requested() { grep -q '7B 46 30 30 52 44 44 5B 0D' "$1"; }

displays=()
for i in 0 1; do
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display$i" 2>/dev/null &
  xvfbs+=($!)
  wait_for "Xvfb start" 100 test -s "$tmp/display$i"
  displays+=(":$(cat "$tmp/display$i")")
done

# Starts build $1 under callgrind, counting nothing yet; sets started_pid.
start() {
  local i=$1 link=$tmp/com$1 log=$tmp/log$1
  "$sim" --link "$link" --log "$log" 2>/dev/null &
  pids+=($!)
  wait_for "simulator link $link" 100 test -e "$link"
  DISPLAY=${displays[i]} OSTREL_COM1=$link valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$tmp/count$i.%p" "${builds[i]}/src/ostrel-demo" >/dev/null 2>>"$tmp/valgrind.err" &
  started_pid=$!
  pids+=("$started_pid")
}
connect() {
  local i=$1 log=$tmp/log$1 window
  window=$(DISPLAY=${displays[i]} timeout 120 xdotool search --sync --onlyvisible --name Ostrel | head -n 1)
  [ -n "$window" ] || { echo "instructions.sh: no window from ${builds[i]}" >&2; exit 1; }
  for _ in 1 2 3 4 5; do  # a click before the window takes input is lost
    DISPLAY=${displays[i]} xdotool mousemove --window "$window" 336 18 click 1
    for _ in $(seq 60); do requested "$log" && return 0; sleep 0.1; done
  done
  echo "instructions.sh: ${builds[i]} sent no request" >&2
  exit 1
}
dumped() { [ "$(cat "$tmp"/count* 2>/dev/null | grep -c '^totals:')" -ge 2 ]; }
counted() { awk '/^(summary|totals):/ { s += $2 } END { printf "%.0f", s }' "$tmp"/count"$1".*; }

a=() b=() ratios=()
for ((r = 1; r <= rounds; r++)); do
  start 0
  pid_a=$started_pid
  start 1
  pid_b=$started_pid
  connect 0
  connect 1
  sleep "$settle"
  callgrind_control -i on "$pid_a" >/dev/null 2>&1
  callgrind_control -i on "$pid_b" >/dev/null 2>&1
  sleep "$seconds"
  callgrind_control -i off "$pid_a" >/dev/null 2>&1
  callgrind_control -i off "$pid_b" >/dev/null 2>&1
  callgrind_control -d "$pid_a" >/dev/null 2>&1
  callgrind_control -d "$pid_b" >/dev/null 2>&1
  wait_for "the counts written" 100 dumped
  stop_all
  a+=("$(counted 0)") b+=("$(counted 1)")
  ratios+=("$(awk -v x="${a[-1]}" -v y="${b[-1]}" 'BEGIN { printf "%.3f", (x > 0 ? y / x : 0) }')")
  rm -f "$tmp"/log* "$tmp"/com* "$tmp"/count*
  echo "round $r: A ${a[-1]}, B ${b[-1]} instructions, B / A ${ratios[-1]}" >&2
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
echo "instructions in $seconds s at one request a second, medians of $rounds rounds:"
echo "  A ${builds[0]}: $(median "${a[@]}")"
echo "  B ${builds[1]}: $(median "${b[@]}")"
echo "  B / A $(median "${ratios[@]}") (range $(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)-$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1))"
