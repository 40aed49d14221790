#!/usr/bin/env bash
# A day of outage caught up into InfluxDB: a recording of 86,400 measurements
# (one a second) that the database has none of, a mark at its first line, and
# ostrel-logger started against Debian's influxd on a free loopback port (no
# transmitter: the port does not exist, so nothing new is measured). Per
# round: the seconds from the start to "backfill done", the logger's CPU
# seconds (user + system, all threads) and the points the database then
# holds; medians and ranges over the rounds. Figures, not a test.
#   bench/database/catch-up.sh [rounds] [measurements]    default 3 rounds, 86400
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
count=${2:-86400}
build=${OSTREL_BUILD_DIR:-build}
logger=$build/src/ostrel-logger
for tool in influxd python3 curl bc; do
  command -v $tool >/dev/null || { echo "catch-up bench: $tool is not installed"; exit 1; }
done
[ -x "$logger" ] || { echo "catch-up bench: build first (cmake --build $build)"; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median_range() { sort -g | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%s (%s-%s)", m, v[1], v[NR]}'; }
work=$(mktemp -d)
cleanup() { pkill -P $$ 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# The recording: a day from 2026-12-15T00:00:00Z, its times to the millisecond.
python3 - "$work/rec.csv" "$count" <<'PY'
import sys
path, n = sys.argv[1], int(sys.argv[2])
start = 1797292800  # 2026-12-15T00:00:00Z
with open(path, "w", newline="") as f:
    f.write("data_ora,temperatura_C,umidita_RH,Byte0,Byte1,Chars2,Chars4,Number8,Chars19,Number23,Byte27,"
            "Chars36,Number39,Byte43\r\n")
    import time
    for i in range(n):
        t = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(start + i))
        f.write(f"{t}.{(i * 7) % 1000:03d}+00:00,{20 + (i % 500) / 100:.2f},{40 + (i % 300) / 10:.1f},,,,,,,,,,,\r\n")
PY

secs=() cpus=() stored=()
for round in $(seq 1 "$rounds"); do
  dir=$work/round$round
  mkdir -p "$dir/state"
  port=$(free_port) rpc=$(free_port)
  cat >"$dir/influxdb.conf" <<CONF
reporting-disabled = true
bind-address = "127.0.0.1:$rpc"
[meta]
  dir = "$dir/meta"
  logging-enabled = false
[data]
  dir = "$dir/data"
  wal-dir = "$dir/wal"
  query-log-enabled = false
[monitor]
  store-enabled = false
[http]
  bind-address = "127.0.0.1:$port"
  log-enabled = false
CONF
  influxd -config "$dir/influxdb.conf" >"$dir/influxd.log" 2>&1 &
  influx_pid=$!
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/ping" >/dev/null && break; sleep 0.1; done
  curl -sf -XPOST "http://127.0.0.1:$port/query" --data-urlencode "q=CREATE DATABASE bench" >/dev/null
  cp "$work/rec.csv" "$dir/rec.csv"
  echo "1797292800 0 -1" >"$dir/state/bench.influx.mark"
  start=$(date +%s.%N)
  OSTREL_MQTT_NODE=bench "$logger" --port "$dir/no-such-port" --log "$dir/rec.csv" --state "$dir/state" \
    --influx "http://127.0.0.1:$port/write?db=bench" 2>"$dir/logger.log" &
  pid=$!
  for _ in $(seq 3000); do grep -q "backfill done" "$dir/logger.log" && break; sleep 0.1; done
  end=$(date +%s.%N)
  read -r utime stime < <(awk '{print $14, $15}' "/proc/$pid/stat")
  kill -TERM "$pid"; wait "$pid" || true
  tick=$(getconf CLK_TCK)
  points=$(curl -sf -G "http://127.0.0.1:$port/query" --data-urlencode "db=bench" \
    --data-urlencode "q=SELECT count(temperature) FROM ostrel" | python3 -c 'import json,sys; print(json.load(sys.stdin)["results"][0]["series"][0]["values"][0][1])')
  kill -TERM "$influx_pid"; wait "$influx_pid" || true
  secs+=("$(echo "$end - $start" | bc -l | xargs printf '%.2f')")
  cpus+=("$(echo "($utime + $stime) / $tick" | bc -l | xargs printf '%.2f')")
  stored+=("$points")
  echo "round $round: ${secs[-1]} s to caught up, ${cpus[-1]} s of the logger's CPU, $points of $count points stored"
done
echo "caught up: $(printf '%s\n' "${secs[@]}" | median_range) s; logger CPU: $(printf '%s\n' "${cpus[@]}" | median_range) s;" \
  "stored: $(printf '%s\n' "${stored[@]}" | median_range) of $count ($rounds rounds)"
