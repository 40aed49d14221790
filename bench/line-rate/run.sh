#!/usr/bin/env bash
# CPU of the built program against the simulator, in rounds, with medians:
#  - at the full line rate: the simulator floods COM1 at 19200 baud (answers,
#    noise and value lines, unasked), and `cat` reads an equal flood from a
#    second simulator over the same seconds, side by side;
#  - at the normal rhythm: one request a second, each answered;
#  and beside it, in both, `stock_floor` on a simulator of its own: a window of
#  stock Qt parts (QPlainTextEdit, two QCustomPlot charts) showing the same
#  stream at the same paint rate: a comparison (it does work of its own, and
#  leaves out the status bar, colours and the time-of-day axis);
#  and CuteCom (when installed: apt-get install cutecom) on a fourth simulator,
#  its port opened with a click on "Open": at the full line rate the same
#  flood; at the normal rhythm, since it sends no requests of its own, a
#  simulator that answers once a second unasked (--every 1000).
# CPU is the time on CPU of all the process's threads (/proc/PID/task/*/schedstat).
#
#   bench/line-rate/run.sh [seconds] [rounds] [build-dir]      (defaults: 60, 3, build)
#
# The program runs on a private Xvfb display; xdotool clicks "Connetti".
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
rounds=${2:-3}
build=${3:-build}
program=$build/src/ostrel-demo
sim=$build/tools/ostrel-sim/ostrel-sim
floor=$build/bench/line-rate/stock_floor
for f in "$program" "$sim" "$floor"; do
  [ -x "$f" ] || { echo "run.sh: $f not built" >&2; exit 1; }
done
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
for n in "$seconds" "$rounds"; do
  [[ $n =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || { echo "run.sh: seconds and rounds must be positive numbers" >&2; exit 2; }
done

tmp=$(mktemp -d /tmp/ostrel-line-rate-XXXXXX)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
xvfb=
# Everything it started ends on every way out, Xvfb too.
trap 'stop_all; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT  # an Xvfb already ended is no failure

cpu_ns() {  # all threads of a process
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'
}
wait_for() {  # what, tries of 0.1 s, command...
  local what=$1 tries=$2; shift 2
  local i
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  echo "run.sh: $what did not happen" >&2
  exit 1
}
simulator() {  # link log options...
  local link=$1 log=$2; shift 2
  "$sim" --link "$link" --log "$log" "$@" 2>/dev/null &
  pids+=($!)
  wait_for "simulator link $link" 100 test -e "$link"
}
requested() { grep -q '7B 46 30 30 52 44 44 5B 0D' "$1"; }

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/display" 2>/dev/null &
xvfb=$!
wait_for "Xvfb start" 100 test -s "$tmp/display"
export DISPLAY=":$(cat "$tmp/display")"

# Starts the program on COM1 = $1 and connects it; sets program_pid.
start_program() {
  OSTREL_COM1="$1" "$program" 2>>"$tmp/program.err" &
  program_pid=$!
  pids+=("$program_pid")
  local window attempt
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$program_pid" --name Ostrel | head -n 1)
  [ -n "$window" ] || { echo "run.sh: no window" >&2; exit 1; }
  for _ in 1 2 3; do  # a click before the window takes input is lost
    xdotool mousemove --window "$window" 336 18 click 1
    for _ in $(seq 30); do requested "$2" && return 0; sleep 0.1; done
  done
  echo "run.sh: the program sent no request" >&2
  exit 1
}

# The floor's window beside the program's, so that neither covers the other.
start_floor() {
  "$floor" "$1" 1100 0 2>>"$tmp/floor.err" &
  floor_pid=$!
  pids+=("$floor_pid")
}

# CuteCom on $1, in a home of its own whose session names the device at
# 19200 8N1; sets cutecom_pid.
cutecom_home=$tmp/cutecom-home
start_cutecom() {
  mkdir -p "$cutecom_home/.config/CuteCom"
  printf '[sessions]\n1\\BaudRate=19200\n1\\DataBits=8\n1\\Device=%s\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n1\\name=Default\nsize=1\n' \
    "$1" >"$cutecom_home/.config/CuteCom/CuteCom5.conf"
  HOME=$cutecom_home cutecom 2>/dev/null &
  cutecom_pid=$!
  pids+=("$cutecom_pid")
  local window
  window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$cutecom_pid" | head -n 1)
  [ -n "$window" ] || { echo "run.sh: no CuteCom window" >&2; exit 1; }
  # "Open", at the top left of its window; opened, the port's device is read.
  for _ in 1 2 3; do
    xdotool mousemove --window "$window" 50 43 click 1
    for _ in $(seq 30); do
      for fd in /proc/"$cutecom_pid"/fd/*; do
        [[ $(readlink "$fd" 2>/dev/null) == /dev/pts/* ]] && return 0
      done
      sleep 0.1
    done
  done
  echo "run.sh: CuteCom did not open its port" >&2
  exit 1
}
# On a pseudo-terminal CuteCom raises "Device Error: Inappropriate ioctl for
# device" once its port is open, and reads on behind the box (its nested event
# loop); the box's OK closes the port, so the box stays up. A round whose
# CuteCom lost its port measured nothing of it: the run stops.
cutecom_still_open() {
  for fd in /proc/"$cutecom_pid"/fd/*; do
    [[ $(readlink "$fd" 2>/dev/null) == /dev/pts/* ]] && return 0
  done
  echo "run.sh: CuteCom closed its port during the round; its figure would be void" >&2
  exit 1
}
# The measured seconds start once the program's caret has stopped blinking
# (ten seconds after the last press: the click on "Connetti"), as it is for
# the days the program runs, and the windows' first pictures are over.
settle() { sleep "${OSTREL_LINE_SETTLE:-12}"; }
with_cutecom=
command -v cutecom >/dev/null && with_cutecom=yes

percent() { awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN { printf "%.3f", (b - a) / 1e9 / s * 100 }'; }

flood=() cats=() normal=() floods=() normals=() cutecoms=() cutecom_normals=()
for ((r = 1; r <= rounds; r++)); do
  simulator "$tmp/com1" "$tmp/a.log" --flood --noise --value-lines
  simulator "$tmp/com2" /dev/null --flood --noise --value-lines
  simulator "$tmp/com3" /dev/null --flood --noise --value-lines
  start_program "$tmp/com1" "$tmp/a.log"
  cat "$tmp/com2" >/dev/null 2>&1 &
  cat_pid=$!
  pids+=("$cat_pid")
  start_floor "$tmp/com3"
  if [ -n "$with_cutecom" ]; then
    simulator "$tmp/com4" /dev/null --flood --noise --value-lines
    start_cutecom "$tmp/com4"
  fi
  settle
  p0=$(cpu_ns "$program_pid") c0=$(cpu_ns "$cat_pid") f0=$(cpu_ns "$floor_pid")
  [ -n "$with_cutecom" ] && q0=$(cpu_ns "$cutecom_pid")
  sleep "$seconds"
  p1=$(cpu_ns "$program_pid") c1=$(cpu_ns "$cat_pid") f1=$(cpu_ns "$floor_pid")
  flood+=("$(percent "$p0" "$p1")") cats+=("$(percent "$c0" "$c1")") floods+=("$(percent "$f0" "$f1")")
  [ -n "$with_cutecom" ] && cutecoms+=("$(percent "$q0" "$(cpu_ns "$cutecom_pid")")") && cutecom_still_open
  stop_all

  simulator "$tmp/com1" "$tmp/b.log"
  simulator "$tmp/com3" "$tmp/c.log"
  start_program "$tmp/com1" "$tmp/b.log"
  start_floor "$tmp/com3"
  wait_for "a request from stock_floor" 50 requested "$tmp/c.log"
  if [ -n "$with_cutecom" ]; then
    # CuteCom asks nothing: its simulator answers once a second unasked.
    simulator "$tmp/com4" /dev/null --every 1000
    start_cutecom "$tmp/com4"
  fi
  settle
  p0=$(cpu_ns "$program_pid") f0=$(cpu_ns "$floor_pid")
  [ -n "$with_cutecom" ] && q0=$(cpu_ns "$cutecom_pid")
  sleep "$seconds"
  p1=$(cpu_ns "$program_pid") f1=$(cpu_ns "$floor_pid")
  normal+=("$(percent "$p0" "$p1")") normals+=("$(percent "$f0" "$f1")")
  [ -n "$with_cutecom" ] && cutecom_normals+=("$(percent "$q0" "$(cpu_ns "$cutecom_pid")")") && cutecom_still_open
  stop_all
  echo "round $r: line rate ostrel-demo ${flood[-1]} %, cat ${cats[-1]} %, stock_floor ${floods[-1]} %${with_cutecom:+, cutecom ${cutecoms[-1]} %};" \
    "one request a second: ostrel-demo ${normal[-1]} %, stock_floor ${normals[-1]} %${with_cutecom:+, cutecom (one answer a second) ${cutecom_normals[-1]} %}" >&2
done
kill "$xvfb" 2>/dev/null || true

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratios=()
for ((i = 0; i < rounds; i++)); do ratios+=("$(awk -v a="${flood[i]}" -v b="${cats[i]}" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')"); done
echo "CPU, % of one core, medians of $rounds rounds of $seconds s on $(nproc) CPUs (19200 baud 8N1 = 1920 bytes/s):"
echo "  line rate:            ostrel-demo $(median "${flood[@]}")  cat $(median "${cats[@]}")  ratio $(median "${ratios[@]}")x  stock_floor $(median "${floods[@]}")"
echo "  one request a second: ostrel-demo $(median "${normal[@]}")  stock_floor $(median "${normals[@]}")"
if [ -n "$with_cutecom" ]; then
  versus=()
  for ((i = 0; i < rounds; i++)); do versus+=("$(awk -v a="${flood[i]}" -v b="${cutecoms[i]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"); done
  echo "  line rate, CuteCom:   $(median "${cutecoms[@]}")  ostrel-demo / cutecom $(median "${versus[@]}")x (range $(printf '%s\n' "${versus[@]}" | sort -g | head -n 1)-$(printf '%s\n' "${versus[@]}" | sort -g | tail -n 1))"
  versus=()
  for ((i = 0; i < rounds; i++)); do versus+=("$(awk -v a="${normal[i]}" -v b="${cutecom_normals[i]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"); done
  echo "  one a second, CuteCom: $(median "${cutecom_normals[@]}")  ostrel-demo / cutecom $(median "${versus[@]}")x (range $(printf '%s\n' "${versus[@]}" | sort -g | head -n 1)-$(printf '%s\n' "${versus[@]}" | sort -g | tail -n 1)) (CuteCom receives one answer a second, unasked)"
else
  echo "  (CuteCom is not installed: apt-get install cutecom to compare with it)"
fi
