#!/usr/bin/env bash
# A fleet of loggers on one broker, measured from outside: N loggers, each
# with its own simulator answering one request a second, one mosquitto, one
# subscriber. Halfway through, the broker is stopped for 20 s and started
# again on the same port. Prints what was delivered against what the
# simulators answered, duplicates (the same sequence number twice), the
# reconnect (per node, seconds from the broker's return to its first
# delivery), publish-to-subscriber latency (from the
# measurement's time in the message to the subscriber's clock), on the
# complete topic (measurements) and on Home Assistant's live one (state:
# how old its oldest message was when it arrived), CPU and resident memory
# per logger, and the broker's CPU. Figures, not a test.
#   bench/fleet/run.sh [loggers] [seconds]      default 50 loggers, 90 s
set -euo pipefail
cd "$(dirname "$0")/../.."
n=${1:-50}
seconds=${2:-90}
build=${OSTREL_BUILD_DIR:-build}
logger=$build/src/ostrel-logger
sim=$build/tools/ostrel-sim/ostrel-sim
for tool in mosquitto mosquitto_sub python3; do
  command -v $tool >/dev/null || { echo "fleet: $tool is not installed (scripts/bootstrap installs it)"; exit 1; }
done
[ -x "$logger" ] && [ -x "$sim" ] || { echo "fleet: build first (cmake --build $build)"; exit 1; }

# One descriptor a client at the broker, and a few for each logger and simulator.
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d)
pids=()
broker=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$broker" ] && kill "$broker" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
user=""; [ "$(id -u)" -eq 0 ] && user="user root"
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence true\npersistence_location %s/\nmax_queued_messages 100000\n%s\n' \
  "$port" "$work" "$user" > "$work/mosquitto.conf"
start_broker() {
  mosquitto -c "$work/mosquitto.conf" >>"$work/broker.log" 2>&1 &
  broker=$!
  for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && return; sleep 0.1; done
  echo "fleet: the broker did not start"; cat "$work/broker.log"; exit 1
}
ticks() { awk '{print $14+$15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

start_broker
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'ostrel/+/measurements' -t 'ostrel/+/state' -q 1 -c -i fleet-subscriber \
  -F '%U %t %p' >"$work/sub.txt" 2>/dev/null &
pids+=($!)
sleep 0.5
loggers=()
for i in $(seq "$n"); do
  "$sim" --link "$work/com$i" --seed "$i" --answers "$work/answers$i.txt" >/dev/null 2>&1 &
  pids+=($!)
done
for i in $(seq "$n"); do
  for _ in $(seq 50); do [ -e "$work/com$i" ] && break; sleep 0.1; done
  OSTREL_MQTT_NODE=room$i OSTREL_MQTT_DISCOVERY= "$logger" --port "$work/com$i" --mqtt "mqtt://127.0.0.1:$port" \
    2>"$work/logger$i.log" &
  loggers+=($!)
  pids+=($!)
done
echo "fleet: $n loggers on one broker for $seconds s, the broker stopped for 20 s at $((seconds / 3)) s"
sleep 5  # everyone connected
t0=$(date +%s.%N)
declare -A cpu0
for p in "${loggers[@]}"; do cpu0[$p]=$(ticks "$p"); done
bcpu0=$(ticks "$broker")
sleep $((seconds / 3))
bcpu=$(( $(ticks "$broker") - bcpu0 ))
tstop=$(date +%s.%N)
kill "$broker"; wait "$broker" 2>/dev/null || true
sleep 20
start_broker
tback=$(date +%s.%N)
bcpu0=$(ticks "$broker")
sleep $((seconds - seconds / 3 - 20))
t1=$(date +%s.%N)
bcpu=$(( bcpu + $(ticks "$broker") - bcpu0 ))
cpu_total=0
for p in "${loggers[@]}"; do echo $(( $(ticks "$p") - cpu0[$p] )); done >"$work/cpu.txt"
for p in "${loggers[@]}"; do awk '/VmRSS/ {print $2}' "/proc/$p/status"; done >"$work/rss.txt"
# Stop the simulators first, so that every answer sent can still arrive.
for i in $(seq "$n"); do pkill -f -- "--link $work/com$i " 2>/dev/null || true; done
sleep 3
python3 - "$work" "$n" "$t0" "$t1" "$bcpu" "$(getconf CLK_TCK)" "$tstop" "$tback" <<'PY'
import sys, json, statistics, datetime, glob
work, n, t0, t1, bcpu, hz, tstop, tback = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7]), float(sys.argv[8])
elapsed = t1 - t0
expected = sum(sum(1 for _ in open(f)) for f in glob.glob(work + "/answers*.txt"))
seen, seqs, dup, lat, steady, back = set(), set(), 0, [], [], {}
live_age, live_count = 0.0, 0
for line in open(work + "/sub.txt"):
    parts = line.split(" ", 2)
    if len(parts) < 3: continue
    got, topic, payload = float(parts[0]), parts[1], parts[2]
    try: m = json.loads(payload)
    except ValueError: continue
    if topic.endswith("/state"):
        sent = datetime.datetime.strptime(m["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
        live_age, live_count = max(live_age, got - sent), live_count + 1
        continue
    # A version without sequence numbers: its copies have the same time.
    key = (topic, m.get("seq", m["time"]))
    if key in seqs:
        dup += 1
        continue
    seqs.add(key)
    seen.add((topic, m["time"]))
    if got >= tback and topic not in back: back[topic] = got - tback
    sent = datetime.datetime.strptime(m["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()
    lat.append((got - sent) * 1000)
    if sent < tstop - 1: steady.append((got - sent) * 1000)
# An answer sent as its simulator is stopped at the end may never be read:
# such a shortfall is at most one per node, the node's last.
per_node = {}
for (topic, _) in seen:
    per_node[topic] = per_node.get(topic, 0) + 1
short = {}
for i in range(1, n + 1):
    answered = sum(1 for _ in open(f"{work}/answers{i}.txt"))
    got = per_node.get(f"ostrel/room{i}/measurements", 0)
    if got < answered: short[i] = answered - got
cpu = [int(x) / hz / elapsed * 100 for x in open(work + "/cpu.txt")]
rss = [int(x) / 1024 for x in open(work + "/rss.txt") if x.strip()]
lat.sort()
# Latency before the outage; the outage's backlog waits by design.
live = sorted(steady)
q = lambda v, p: v[min(len(v) - 1, int(p * len(v)))] if v else float("nan")
print(f"delivered {len(seen)} of {expected} answered ({100 * len(seen) / max(expected, 1):.2f} %), "
      f"{dup} delivered again with the same sequence number (QoS 1 redelivery)")
print(f"short: {len(short)} nodes, " + (f"by at most {max(short.values())} each (the answer sent as the run ended)"
      if short and max(short.values()) == 1 else f"{short}" if short else "none"))
print(f"latency before the outage: median {q(live, 0.5):.1f} ms, p99 {q(live, 0.99):.1f} ms ({len(live)} messages); "
      f"the latest message after the outage {lat[-1] / 1000 if lat else 0:.1f} s after its measurement")
rec = sorted(back.values())
print(f"reconnect, from the broker's return to each node's first delivery: median {q(rec, 0.5):.2f} s, "
      f"p90 {q(rec, 0.9):.2f} s, max {rec[-1] if rec else float('nan'):.2f} s ({len(rec)} of {n} nodes)")
print(f"per logger: CPU median {statistics.median(cpu):.3f} % of a core (max {max(cpu):.3f} %), "
      f"resident median {statistics.median(rss):.1f} MiB (max {max(rss):.1f} MiB)")
print(f"broker: CPU {bcpu / hz / (elapsed - 20) * 100:.2f} % of a core while up")
print(f"Home Assistant's topic (state): {live_count} live messages, the oldest {live_age:.2f} s old on arrival")
PY
