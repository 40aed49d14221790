#!/usr/bin/env bash
# Two builds of the program at one request a second, at once: each on an Xvfb
# display and a simulator of its own, connected with a click on "Connetti",
# measured over the same seconds once its start is over (the caret has
# stopped blinking). Fresh processes every round; prints each round, the
# medians and the ratio B / A with its range.
# CPU is the time on CPU of all the process's threads (/proc/PID/task/*/schedstat).
#
#   bench/line-rate/side-by-side.sh build-a build-b [seconds] [rounds]   (defaults: 60, 8)
set -euo pipefail
cd "$(dirname "$0")/../.."

[ $# -ge 2 ] || { echo "usage: $0 build-a build-b [seconds] [rounds]" >&2; exit 2; }
builds=("$1" "$2")
seconds=${3:-60}
rounds=${4:-8}
settle=20  # past the caret's ten seconds of blinking after the connection
# One simulator for both, from whichever build has it.
sim=${builds[1]}/tools/ostrel-sim/ostrel-sim
[ -x "$sim" ] || sim=${builds[0]}/tools/ostrel-sim/ostrel-sim
for f in "${builds[0]}/src/ostrel-demo" "${builds[1]}/src/ostrel-demo" "$sim"; do
  [ -x "$f" ] || { echo "side-by-side.sh: $f not built" >&2; exit 1; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "side-by-side.sh: $tool missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
for n in "$seconds" "$rounds"; do
  [[ $n =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || { echo "side-by-side.sh: seconds and rounds must be positive numbers" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/ostrel-side-by-side-XXXXXX)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
xvfbs=()
trap 'stop_all; for x in "${xvfbs[@]}"; do kill "$x" 2>/dev/null; done; rm -rf "$tmp"' EXIT

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
wait_for() {  # what, tries of 0.1 s, command...
  local what=$1 tries=$2; shift 2
  local i
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  echo "side-by-side.sh: $what did not happen" >&2
  exit 1
}
requested() { grep -q '7B 46 30 30 52 44 44 5B 0D' "$1"; }

# One display each: neither window covers the other's button.
displays=()
for i in 0 1; do
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display$i" 2>/dev/null &
  xvfbs+=($!)
  wait_for "Xvfb start" 100 test -s "$tmp/display$i"
  displays+=(":$(cat "$tmp/display$i")")
done

# Starts build $1 on its display against a simulator of its own; sets started_pid.
start() {
  local i=$1 link=$tmp/com$1 log=$tmp/log$1
  "$sim" --link "$link" --log "$log" 2>/dev/null &
  pids+=($!)
  wait_for "simulator link $link" 100 test -e "$link"
  DISPLAY=${displays[i]} OSTREL_COM1=$link "${builds[i]}/src/ostrel-demo" 2>>"$tmp/program.err" &
  started_pid=$!
  pids+=("$started_pid")
  local window
  window=$(DISPLAY=${displays[i]} timeout 20 xdotool search --sync --onlyvisible --pid "$started_pid" --name Ostrel | head -n 1)
  [ -n "$window" ] || { echo "side-by-side.sh: no window from ${builds[i]}" >&2; exit 1; }
  for _ in 1 2 3; do  # a click before the window takes input is lost
    DISPLAY=${displays[i]} xdotool mousemove --window "$window" 336 18 click 1
    for _ in $(seq 30); do requested "$log" && return 0; sleep 0.1; done
  done
  echo "side-by-side.sh: ${builds[i]} sent no request" >&2
  exit 1
}

percent() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.4f", (b - a) / 1e9 / s * 100 }'; }
a=() b=() ratios=()
for ((r = 1; r <= rounds; r++)); do
  start 0
  pid_a=$started_pid
  start 1
  pid_b=$started_pid
  sleep "$settle"
  a0=$(cpu_ns "$pid_a") b0=$(cpu_ns "$pid_b")
  t0=$(date +%s%N)
  sleep "$seconds"
  a1=$(cpu_ns "$pid_a") b1=$(cpu_ns "$pid_b")
  elapsed=$(awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  a+=("$(percent "$a0" "$a1" "$elapsed")") b+=("$(percent "$b0" "$b1" "$elapsed")")
  ratios+=("$(awk -v x="${a[-1]}" -v y="${b[-1]}" 'BEGIN { printf "%.3f", (x > 0 ? y / x : 0) }')")
  stop_all
  rm -f "$tmp"/log* "$tmp"/com*
  echo "round $r: A ${a[-1]} %, B ${b[-1]} %, B / A ${ratios[-1]}" >&2
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
echo "CPU at one request a second, % of one core, medians of $rounds rounds of $seconds s on $(nproc) CPUs:"
echo "  A ${builds[0]}: $(median "${a[@]}")"
echo "  B ${builds[1]}: $(median "${b[@]}")"
echo "  B / A $(median "${ratios[@]}") (range $(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)-$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1))"
