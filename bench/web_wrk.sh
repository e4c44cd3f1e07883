#!/usr/bin/env bash
# Load test of the HTTP side with wrk on loopback: GET "/rules" with 10 rules
# stored and GET "/" with a journal of ENTRIES lines, 64 connections each.
#
#   bench/web_wrk.sh [binary] [seconds] [entries]
#
# The collector runs in a temporary directory with its Bot API address on a
# closed loopback port, so nothing leaves the machine.
set -euo pipefail

bin=$(realpath "${1:-build/orvanta}")
secs=${2:-10}
entries=${3:-20000}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

dir=$(mktemp -d)
web=$(free_port)
syslog=$(free_port)

# A journal of `entries` lines in the collector's own format.
awk -v n="$entries" 'BEGIN {
  srand(1)
  for (i = 0; i < n; i++) {
    printf "%08x-%04x-4%03x-a%03x-%012x|2025-03-01T08:%02d:%02d+07:00|4|%d|core-sw%d|sshd|", \
      int(rand() * 4294967295), i % 65536, i % 4096, i % 4096, i, (i / 60) % 60, i % 60, i % 8, i % 7
    printf "Failed password for invalid user admin from 203.0.113.%d port %d ssh2 <%d>\n", i % 250, 40000 + i % 20000, i
  }
}' > "$dir/logs.log"

(cd "$dir" && exec env -i PATH="$PATH" WEB_PORT="$web" SYSLOG_PORT="$syslog" SYSLOG_PROTOCOL=udp \
   LOG_FILE="$dir/logs.log" TELEGRAM_API_URL=http://127.0.0.1:9 "$bin") >"$dir/out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$dir"' EXIT

for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$web/rules" && break
  sleep 0.1
done
for i in $(seq 10); do
  curl -s -o /dev/null -H 'Content-Type: application/json' \
    -d "{\"pattern\":\"(?i)rule-$i .*(error|fail)\",\"contact_id\":-100$i}" "http://127.0.0.1:$web/rules"
done

for path in /rules /; do
  echo "== GET $path ($(curl -s "http://127.0.0.1:$web$path" | wc -c) bytes)"
  wrk -t2 -c64 -d"${secs}s" --latency "http://127.0.0.1:$web$path" |
    grep -E 'Requests/sec|Latency  |  (50|99)%|Non-2xx|Socket errors'
done
