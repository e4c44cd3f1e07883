#!/usr/bin/env bash
# Intake throughput with the operations features, against a baseline build of
# the collector, in interleaved runs on loopback:
#   baseline   BASELINE on SYSLOG_PORT (TCP), nothing else
#   ops        build/orvanta with SYSLOG_LISTEN (TCP, UDP, TLS and an IPv6 TCP
#              listener), /metrics scraped every second, Kafka off
#   ops+kafka  the same, forwarding every entry to a mock Kafka cluster
#              (build/bench/kafka_mock: three brokers on loopback)
# Each run sends COUNT messages over one TCP connection (build/bench/syslog_load)
# into a collector with 50 rules that never match, and times first send to
# last line journaled. Prints the median rate per mode and its ratio to the
# baseline.
#   bench/ops_compare.sh BASELINE_BINARY [COUNT] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=$(realpath "$1")
count=${2:-1000000}
runs=${3:-3}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

freeport() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -days 2 -subj /CN=localhost 2>/dev/null

# run MODE: one run; prints the rate.
run() {
  local mode=$1 dir port webport binary env=() scraper="" kafka="" fifo=""
  dir=$(mktemp -d -p "$work")
  {
    echo "[50]{pattern,contact_id}:"
    for i in $(seq 1 25); do echo "  never-matches-$i,1"; done
    for i in $(seq 1 25); do echo "  \"(?i)fan[0-9]+ failure $i\",1"; done
  } >"$dir/rules.toon"
  printf '[1]{name,chat_id,token}:\n  NOC,1,"1:x"' >"$dir/contacts.toon"
  port=$(freeport)
  webport=$(freeport)
  # One journal file to count: no segment is closed during a run.
  env=(WEB_PORT="$webport" TELEGRAM_API_URL=http://127.0.0.1:9 JOURNAL_SEGMENT_BYTES=1T)
  if [ "$mode" = baseline ]; then
    binary=$baseline
    env+=(SYSLOG_PORT="$port" SYSLOG_PROTOCOL=tcp)
  else
    binary=$PWD/build/orvanta
    env+=(SYSLOG_LISTEN="tcp://0.0.0.0:$port,udp://0.0.0.0:$(freeport),tls://0.0.0.0:$(freeport),tcp://[::1]:$(freeport)"
      SYSLOG_TLS_CERT="$work/cert.pem" SYSLOG_TLS_KEY="$work/key.pem")
  fi
  if [ "$mode" = ops+kafka ]; then
    fifo=$dir/kafka.in
    mkfifo "$fifo"
    ./build/bench/kafka_mock syslog 6 <"$fifo" >"$dir/kafka.out" &
    kafka=$!
    pids+=("$kafka")
    exec 9>"$fifo"  # held open until the run ends
    for _ in $(seq 100); do [ -s "$dir/kafka.out" ] && break; sleep 0.05; done
    env+=(KAFKA_BROKERS="$(head -1 "$dir/kafka.out")")
  fi
  (cd "$dir" && exec env "${env[@]}" "$binary" 2>"$dir/stderr" >/dev/null) &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do grep -q "Web GUI listening" "$dir/stderr" 2>/dev/null && break; sleep 0.05; done
  sleep 0.3
  if [ "$mode" != baseline ]; then
    (while sleep 1; do curl -s "http://127.0.0.1:$webport/metrics" >/dev/null || true; done) &
    scraper=$!
    pids+=("$scraper")
  fi

  local start end lines
  start=$(date +%s.%N)
  ./build/bench/syslog_load tcp "$port" "$count" 1 >/dev/null
  while true; do
    lines=$(wc -l <"$dir/logs.log" 2>/dev/null || echo 0)
    [ "$lines" -ge "$count" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$mode: the collector ended: $(cat "$dir/stderr")" >&2
      exit 1
    fi
    sleep 0.05
  done
  end=$(date +%s.%N)
  [ -n "$scraper" ] && kill "$scraper" 2>/dev/null
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  local delivered=""
  if [ -n "$kafka" ]; then
    exec 9>&-
    wait "$kafka" 2>/dev/null || true
    delivered=$(sed -n 's/^records //p' "$dir/kafka.out")
  fi
  python3 -c "print(f'{$lines/($end-$start):.0f} ${delivered}')"
  rm -rf "$dir"
}

declare -A results
for r in $(seq 1 "$runs"); do
  for mode in baseline ops ops+kafka; do
    read -r rate records <<<"$(run "$mode")"
    results[$mode]+="$rate "
    echo "run $r $mode: $rate msg/s${records:+, records in Kafka: $records}" >&2
  done
done
python3 - "${results[baseline]}" "${results[ops]}" "${results[ops+kafka]}" "$count" <<'PY'
import statistics, sys
names = ["baseline", "ops", "ops+kafka"]
rates = [[float(x) for x in arg.split()] for arg in sys.argv[1:4]]
base = statistics.median(rates[0])
print(f"{sys.argv[4]} messages over TCP, median of {len(rates[0])} runs")
print(f"{'mode':<10} {'msg/s':>10} {'vs baseline':>12}")
for n, r in zip(names, rates):
    m = statistics.median(r)
    print(f"{n:<10} {m:>10,.0f} {m / base:>12.3f}")
PY
