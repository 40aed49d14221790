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
name=side-by-side.sh
tools=(Xvfb xdotool)
source bench/line-rate/pair.sh
pair_setup "${1:-}" "${2:-}" "${3:-}" "${4:-}" 60 8
settle=20  # past the caret's ten seconds of blinking after the connection

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
percent() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.4f", (b - a) / 1e9 / s * 100 }'; }
a=() b=() ratios=()
for ((r = 1; r <= rounds; r++)); do
  pair_start 0
  pid_a=$started_pid
  pair_connect 0
  pair_start 1
  pid_b=$started_pid
  pair_connect 1
  sleep "$settle"
  a0=$(cpu_ns "$pid_a") b0=$(cpu_ns "$pid_b")
  t0=$(date +%s%N)
  sleep "$seconds"
  a1=$(cpu_ns "$pid_a") b1=$(cpu_ns "$pid_b")
  elapsed=$(awk -v a="$t0" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  a+=("$(percent "$a0" "$a1" "$elapsed")") b+=("$(percent "$b0" "$b1" "$elapsed")")
  ratios+=("$(ratio "${a[-1]}" "${b[-1]}")")
  pair_round_done
  echo "round $r: A ${a[-1]} %, B ${b[-1]} %, B / A ${ratios[-1]}" >&2
done

pair_summary "CPU at one request a second, % of one core, medians of $rounds rounds of $seconds s on $(nproc) CPUs:"
