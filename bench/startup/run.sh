#!/usr/bin/env bash
# Start-up to a viewable window, under Xvfb: from the exec to the moment the
# window is mapped and viewable (polled with xwininfo), the program and
# CuteCom (when installed: apt-get install cutecom) interleaved, each round
# in a fresh process. Prints each round, then medians and ranges, and the
# ratio of the medians. Beside the time, the CPU the program has used by then
# (all its threads, from /proc/<pid>/task/*/schedstat), which a busy machine
# disturbs less. Figures, not a test; the machine should be otherwise idle.
# OSTREL_STARTUP_BASELINE=<another ostrel-demo> times a second version in the same rounds.
#   bench/startup/run.sh [rounds]      default 8
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-8}
program=${OSTREL_BUILD_DIR:-build}/src/ostrel-demo
[ -x "$program" ] || { echo "startup: build first (cmake --build build)"; exit 1; }
for tool in Xvfb xwininfo; do
  command -v $tool >/dev/null || { echo "startup: $tool is not installed (scripts/bootstrap installs it)"; exit 1; }
done
display=:$((90 + RANDOM % 100))
Xvfb "$display" -noreset -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done
# Each starts in a home of its own, as on a first run (CuteCom reads and writes its settings there).
home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT

once() {  # title command... -> milliseconds to a viewable window, and of CPU by then
  local title=$1; shift
  local start end
  start=$(date +%s%N)
  HOME=$home "$@" >"$home/out.log" 2>&1 &
  local pid=$!
  until xwininfo -name "$title" 2>/dev/null | grep -q 'IsViewable'; do
    kill -0 $pid 2>/dev/null || { echo "startup: $1 ended before showing a window:" >&2; cat "$home/out.log" >&2; return 1; }
  done
  end=$(date +%s%N)
  local cpu
  cpu=$(cat /proc/$pid/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%d", ns / 1000000}')
  kill $pid; wait $pid 2>/dev/null || true
  echo "$(( (end - start) / 1000000 )) $cpu"
}

names=(ostrel-demo)
commands=("$program")
titles=('Brenvic  " Ostrel "')
if [ -n "${OSTREL_STARTUP_BASELINE:-}" ]; then
  [ -x "$OSTREL_STARTUP_BASELINE" ] || { echo "startup: $OSTREL_STARTUP_BASELINE is not a program"; exit 1; }
  names+=(baseline); commands+=("$OSTREL_STARTUP_BASELINE"); titles+=('Brenvic  " Ostrel "')
fi
if command -v cutecom >/dev/null; then
  names+=(cutecom); commands+=(cutecom); titles+=('CuteCom - Default')
else
  echo "startup: CuteCom is not installed; the program alone (apt-get install cutecom to compare)"
fi
declare -A times cpus
for round in $(seq "$rounds"); do
  for i in "${!names[@]}"; do
    out=$(once "${titles[$i]}" "${commands[$i]}")
    read -r ms cpu <<<"$out"
    echo "round $round  ${names[$i]}  $ms ms  (CPU $cpu ms)"
    times[${names[$i]}]+="$ms "
    cpus[${names[$i]}]+="$cpu "
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2)}'; }
range() { printf '%s\n' "$@" | sort -n | awk 'NR==1 {lo=$1} {hi=$1} END {print lo "-" hi}'; }
for name in "${names[@]}"; do
  # shellcheck disable=SC2086
  echo "$name  median $(median ${times[$name]}) ms  ($(range ${times[$name]}) ms)  CPU median $(median ${cpus[$name]}) ms  ($(range ${cpus[$name]}) ms)"
done
if [ -n "${times[cutecom]:-}" ]; then
  for name in "${names[@]}"; do
    [ "$name" = cutecom ] && continue
    # shellcheck disable=SC2086
    awk -v n="$name" -v a="$(median ${times[$name]})" -v b="$(median ${times[cutecom]})" \
      -v c="$(median ${cpus[$name]})" -v d="$(median ${cpus[cutecom]})" \
      'BEGIN {printf "%s / cutecom: %.2fx  (CPU %.2fx)\n", n, a / b, c / d}'
  done
fi
