#!/usr/bin/env bash
# ostrel-logger against the floor: a minimal C poller of the same transmitter
# (poller.c: request, answer, one line to stdout; nothing else). Side by side
# in one run, each with a simulator of its own answering one request a second:
#   poller                   the floor
#   logger, publishing       --mqtt to a local mosquitto
#   logger, recording too    --log FILE.csv and --mqtt
#   logger, recording only   --log FILE.csv, no broker
#   logger, broker down      --mqtt to a port where nothing listens (for information)
# N of each at once; after a warm-up, CPU (all threads, from schedstat) and
# wake-ups (voluntary context switches, all threads) over the measured seconds,
# per process; medians and ranges over rounds, and the ratios to the floor.
# Figures, not a test; the machine should be otherwise idle.
#   bench/logger/run.sh [seconds] [rounds] [n]      default 60 s, 3 rounds, 3 of each
# OSTREL_LOGGER_BASELINE=<another ostrel-logger> adds that version, publishing
# and recording, to the same rounds (its ratios beside this one's).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
rounds=${2:-3}
n=${3:-3}
build=${OSTREL_BUILD_DIR:-build}
logger=$build/src/ostrel-logger
sim=$build/tools/ostrel-sim/ostrel-sim
for tool in mosquitto cc python3; do
  command -v $tool >/dev/null || { echo "logger bench: $tool is not installed"; exit 1; }
done
[ -x "$logger" ] && [ -x "$sim" ] || { echo "logger bench: build first (cmake --build $build)"; exit 1; }
for v in "$seconds" "$rounds" "$n"; do
  [[ $v =~ ^[0-9]+$ ]] && [ "$v" -gt 0 ] || { echo "logger bench: seconds, rounds and n are positive numbers"; exit 2; }
done

work=$(mktemp -d)
pids=()
broker=
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; [ -z "$broker" ] || kill "$broker" 2>/dev/null || true; rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/poller" bench/logger/poller.c

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
closed=$(free_port)  # nothing listens there
user=""; [ "$(id -u)" -eq 0 ] && user="user root"
printf 'listener %s 127.0.0.1\nallow_anonymous true\n%s\n' "$port" "$user" >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
broker=$!
for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break; sleep 0.1; done

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }

kinds=(poller publishing recording recording-only broker-down)
baseline=${OSTREL_LOGGER_BASELINE:-}
if [ -n "$baseline" ]; then
  [ -x "$baseline" ] || { echo "logger bench: $baseline is not a program"; exit 1; }
  kinds+=(base-publishing base-recording)
fi
declare -A cpu wake
for round in $(seq "$rounds"); do
  declare -A members=()
  for kind in "${kinds[@]}"; do
    for i in $(seq "$n"); do
      link=$work/$kind$i
      "$sim" --link "$link" --seed "$i" >/dev/null 2>&1 &
      pids+=($!)
      for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
      case $kind in
        poller) "$work/poller" "$link" >/dev/null 2>&1 & ;;
        publishing) OSTREL_MQTT_NODE=pub$i "$logger" --port "$link" --mqtt "mqtt://127.0.0.1:$port" 2>/dev/null & ;;
        recording) OSTREL_MQTT_NODE=rec$i "$logger" --port "$link" --log "$work/rec$i.csv" \
                     --mqtt "mqtt://127.0.0.1:$port" 2>/dev/null & ;;
        recording-only) "$logger" --port "$link" --log "$work/only$i.csv" 2>/dev/null & ;;
        broker-down) OSTREL_MQTT_NODE=down$i "$logger" --port "$link" --mqtt "mqtt://127.0.0.1:$closed" 2>/dev/null & ;;
        base-publishing) OSTREL_MQTT_NODE=bpub$i "$baseline" --port "$link" --mqtt "mqtt://127.0.0.1:$port" 2>/dev/null & ;;
        base-recording) OSTREL_MQTT_NODE=brec$i "$baseline" --port "$link" --log "$work/brec$i.csv" \
                          --mqtt "mqtt://127.0.0.1:$port" 2>/dev/null & ;;
      esac
      pids+=($!)
      members[$kind]+="$! "
    done
  done
  sleep 5  # connected, first answers in
  declare -A c0=() w0=()
  for kind in "${kinds[@]}"; do for p in ${members[$kind]}; do c0[$p]=$(cpu_ns "$p"); w0[$p]=$(wakeups "$p"); done; done
  sleep "$seconds"
  line="round $round:"
  for kind in "${kinds[@]}"; do
    c=0 w=0
    for p in ${members[$kind]}; do
      c=$((c + $(cpu_ns "$p") - c0[$p]))
      w=$((w + $(wakeups "$p") - w0[$p]))
    done
    pc=$(awk -v c="$c" -v n="$n" -v s="$seconds" 'BEGIN { printf "%.4f", c / n / s / 1e9 * 100 }')
    pw=$(awk -v w="$w" -v n="$n" -v s="$seconds" 'BEGIN { printf "%.2f", w / n / s }')
    cpu[$kind]+="$pc " wake[$kind]+="$pw "
    line+=" $kind $pc % ($pw wake-ups/s)"
  done
  echo "$line"
  stop_all
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo "-" hi }'; }
echo "per process, $n of each, $rounds rounds of $seconds s on $(nproc) CPUs, one request a second:"
# shellcheck disable=SC2086
floor=$(median ${cpu[poller]})
for kind in "${kinds[@]}"; do
  # shellcheck disable=SC2086
  m=$(median ${cpu[$kind]})
  # shellcheck disable=SC2086
  printf '  %-15s CPU %s %% of a core (%s)  wake-ups %s/s  %s\n' "$kind" "$m" "$(range ${cpu[$kind]})" \
    "$(median ${wake[$kind]})" "$(awk -v a="$m" -v b="$floor" 'BEGIN { if (b > 0) printf "%.1fx the poller", a / b }')"
done
