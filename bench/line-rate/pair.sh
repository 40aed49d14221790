# Sourced by side-by-side.sh and instructions.sh: two builds of the program,
# each on an Xvfb display and a simulator of its own, connected with a click on
# "Connetti", in fresh rounds. The sourcing script sets `name` and the tools
# it needs in `tools`, then calls pair_setup with its arguments and defaults.

# pair_setup build-a build-b seconds rounds default-seconds default-rounds:
# sets builds, seconds, rounds, sim, tmp and displays; cleans up on every way out.
pair_setup() {
  [ $# -ge 2 ] && [ -n "$1" ] && [ -n "$2" ] || { echo "usage: $0 build-a build-b [seconds] [rounds]" >&2; exit 2; }
  builds=("$1" "$2")
  seconds=${3:-$5}
  rounds=${4:-$6}
  # One simulator for both, from whichever build has it.
  sim=${builds[1]}/tools/ostrel-sim/ostrel-sim
  [ -x "$sim" ] || sim=${builds[0]}/tools/ostrel-sim/ostrel-sim
  local f tool n i
  for f in "${builds[0]}/src/ostrel-demo" "${builds[1]}/src/ostrel-demo" "$sim"; do
    [ -x "$f" ] || { echo "$name: $f not built" >&2; exit 1; }
  done
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool missing (apt-get install xvfb xdotool valgrind)" >&2; exit 1; }
  done
  for n in "$seconds" "$rounds"; do
    [[ $n =~ ^[0-9]+$ ]] && [ "$n" -gt 0 ] || { echo "$name: seconds and rounds must be positive numbers" >&2; exit 2; }
  done
  tmp=$(mktemp -d "/tmp/ostrel-${name%.sh}-XXXXXX")
  pids=()
  xvfbs=()
  trap 'stop_all; for x in "${xvfbs[@]}"; do kill "$x" 2>/dev/null; done; rm -rf "$tmp"' EXIT
  # One display each: neither window covers the other's button.
  displays=()
  for i in 0 1; do
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp/display$i" 2>/dev/null &
    xvfbs+=($!)
    wait_for "Xvfb start" 100 test -s "$tmp/display$i"
    displays+=(":$(cat "$tmp/display$i")")
  done
}

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

wait_for() {  # what, tries of 0.1 s, command...
  local what=$1 tries=$2; shift 2
  local i
  for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
  echo "$name: $what did not happen" >&2
  exit 1
}

requested() { grep -q '7B 46 30 30 52 44 44 5B 0D' "$1"; }

# pair_start i [wrapper...]: build i (0 or 1) on display i against a simulator
# of its own, run through the wrapper if one is given; sets started_pid.
pair_start() {
  local i=$1 link=$tmp/com$1 log=$tmp/log$1
  shift
  "$sim" --link "$link" --log "$log" 2>/dev/null &
  pids+=($!)
  wait_for "simulator link $link" 100 test -e "$link"
  DISPLAY=${displays[i]} OSTREL_COM1=$link "$@" "${builds[i]}/src/ostrel-demo" >/dev/null 2>>"$tmp/program.err" &
  started_pid=$!
  pids+=("$started_pid")
}

# pair_connect i: clicks "Connetti" in build i's window until it asks.
pair_connect() {
  local i=$1 log=$tmp/log$1 window
  window=$(DISPLAY=${displays[i]} timeout 120 xdotool search --sync --onlyvisible --name Ostrel | head -n 1)
  [ -n "$window" ] || { echo "$name: no window from ${builds[i]}" >&2; exit 1; }
  for _ in 1 2 3 4 5; do  # a click before the window takes input is lost
    DISPLAY=${displays[i]} xdotool mousemove --window "$window" 336 18 click 1
    for _ in $(seq 60); do requested "$log" && return 0; sleep 0.1; done
  done
  echo "$name: ${builds[i]} sent no request" >&2
  exit 1
}

# pair_round_done: ends the round's processes and files.
pair_round_done() {
  stop_all
  rm -f "$tmp"/log* "$tmp"/com*
}

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.3f", (x > 0 ? y / x : 0) }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# pair_summary heading: the medians of a and b, and of the ratios with their range.
pair_summary() {
  echo "$1"
  echo "  A ${builds[0]}: $(median "${a[@]}")"
  echo "  B ${builds[1]}: $(median "${b[@]}")"
  echo "  B / A $(median "${ratios[@]}") (range $(printf '%s\n' "${ratios[@]}" | sort -g | head -n 1)-$(printf '%s\n' "${ratios[@]}" | sort -g | tail -n 1))"
}
