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
name=instructions.sh
tools=(Xvfb xdotool valgrind callgrind_control)
source bench/line-rate/pair.sh
pair_setup "${1:-}" "${2:-}" "${3:-}" "${4:-}" 30 3
settle=15  # past the caret's ten seconds of blinking after the connection

# Tells both programs' callgrind something: -i on, -i off, -d (write the counts).
tell() {
  local pid
  for pid in "$pid_a" "$pid_b"; do callgrind_control "$@" "$pid" >/dev/null 2>&1; done
}
dumped() { [ "$(cat "$tmp"/count* 2>/dev/null | grep -c '^totals:')" -ge 2 ]; }
counted() { awk '/^(summary|totals):/ { s += $2 } END { printf "%.0f", s }' "$tmp"/count"$1".*; }

a=() b=() ratios=()
for ((r = 1; r <= rounds; r++)); do
  # Each counts nothing until told.
  pair_start 0 valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$tmp/count0.%p"
  pid_a=$started_pid
  pair_start 1 valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$tmp/count1.%p"
  pid_b=$started_pid
  pair_connect 0
  pair_connect 1
  sleep "$settle"
  tell -i on
  sleep "$seconds"
  tell -i off
  tell -d
  wait_for "the counts written" 100 dumped
  stop_all
  a+=("$(counted 0)") b+=("$(counted 1)")
  ratios+=("$(ratio "${a[-1]}" "${b[-1]}")")
  pair_round_done
  rm -f "$tmp"/count*
  echo "round $r: A ${a[-1]}, B ${b[-1]} instructions, B / A ${ratios[-1]}" >&2
done

pair_summary "instructions in $seconds s at one request a second, medians of $rounds rounds:"
