#!/usr/bin/env bash
# End-to-end intake throughput: starts build/orvanta in a temporary directory
# with 50 alert rules that never match, sends COUNT messages over TCP from
# the load generator, and reports how fast they reach the journal.
#   bench/intake_throughput.sh [COUNT] [tcp|udp] [CONNECTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
proto=${2:-tcp}
conns=${3:-1}
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT

{
  echo "[50]{pattern,contact_id}:"
  for i in $(seq 1 25); do echo "  never-matches-$i,1"; done
  for i in $(seq 1 25); do echo "  \"(?i)fan[0-9]+ failure $i\",1"; done
} > "$dir/rules.toon"
printf '[1]{name,chat_id,token}:\n  NOC,1,"1:x"' > "$dir/contacts.toon"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
webport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$dir" && SYSLOG_PORT=$port SYSLOG_PROTOCOL=$proto WEB_PORT=$webport TELEGRAM_API_URL=http://127.0.0.1:9 \
  JOURNAL_SEGMENT_BYTES=1T \
  exec "$OLDPWD/build/orvanta" 2>"$dir/stderr" >/dev/null) &
pid=$!
for _ in $(seq 100); do grep -q "listening" "$dir/stderr" 2>/dev/null && break; sleep 0.05; done

start=$(date +%s.%N)
./build/bench/syslog_load "$proto" "$port" "$count" "$conns"
# Wait until every message is journaled, or the journal stopped growing for
# longer than the writer's 3-second tick (entries were dropped).
last=-1
stable=0
while true; do
  lines=$(wc -l < "$dir/logs.log" 2>/dev/null || echo 0)
  [ "$lines" -ge "$count" ] && break
  if [ "$lines" -eq "$last" ]; then stable=$((stable + 1)); else stable=0; fi
  [ "$stable" -ge 20 ] && break
  last=$lines
  sleep 0.2
done
end=$(date +%s.%N)
lines=$(wc -l < "$dir/logs.log")
python3 -c "import sys; c=$lines; t=$end-$start; print(f'journaled {c} of $count in {t:.2f} s: {c/t:,.0f} messages/s (includes up to 3 s flush delay)')"
