#!/usr/bin/env bash
# Intake while searching: starts build/orvanta on a generated history (made
# by history_bench --keep, MiB of journal), sends COUNT messages over TCP
# (the collector's intake paces the sender), and reports the rate at which
# they reach the journal: once alone, once while a loop of searches that
# must read the whole history runs beside it. Prints both rates and the
# slowdown. (The journal only: the segment size is set out of reach, so
# that the journaled lines stay countable in the active file.)
#   bench/history_intake.sh [COUNT=1000000] [MiB=512]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
mib=${2:-512}
dir=$(mktemp -d)
pid=""
loop=""
trap 'kill $loop $pid 2>/dev/null || true; rm -rf "$dir"' EXIT

./build/bench/history_bench --keep "$mib" "$dir/history" >/dev/null
touch "$dir/history/logs.log"  # the last batch may have closed a segment
journaled() { wc -l < "$dir/history/logs.log"; }
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

run() {  # run LABEL SEARCH(0|1): prints "LABEL RATE"
  local port webport start end lines base
  port=$(freeport)
  webport=$(freeport)
  (cd "$dir/history" && SYSLOG_PORT=$port SYSLOG_PROTOCOL=tcp WEB_PORT=$webport \
    TELEGRAM_API_URL=http://127.0.0.1:9 DISK_FREE_MIN=0 JOURNAL_SEGMENT_BYTES=1T exec "$OLDPWD/build/orvanta" \
    2>"$dir/stderr" >/dev/null) &
  pid=$!
  for _ in $(seq 100); do grep -q "Web GUI listening" "$dir/stderr" 2>/dev/null && break; sleep 0.05; done
  base=$(journaled)
  if [ "$2" = 1 ]; then
    # A regular expression the index cannot help with: every frame is read.
    (while :; do curl -s "http://127.0.0.1:$webport/api/logs?re=no%20such%20%5Bt%5Dhing" >/dev/null; done) &
    loop=$!
    sleep 1
  fi
  start=$(date +%s.%N)
  ./build/bench/syslog_load tcp "$port" "$count" 1
  # Until every message is journaled, or the journal stopped growing for
  # longer than the writer's 3-second tick (entries were dropped).
  local last=-1 stable=0 now
  while true; do
    now=$(( $(journaled) - base ))
    [ "$now" -ge "$count" ] && break
    if [ "$now" -eq "$last" ]; then stable=$((stable + 1)); else stable=0; fi
    [ "$stable" -ge 20 ] && break
    last=$now
    sleep 0.2
  done
  end=$(date +%s.%N)
  if [ -n "$loop" ]; then kill "$loop"; wait "$loop" 2>/dev/null || true; loop=""; fi
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  python3 -c "print('$1', round($now / ($end - $start)))"
}

alone=$(run alone 0)
searching=$(run searching 1)
python3 - "$alone" "$searching" <<'PY'
import sys
a = int(sys.argv[1].split()[1]); s = int(sys.argv[2].split()[1])
print(f"intake alone:           {a:,} messages/s (includes up to 3 s flush delay)")
print(f"intake while searching: {s:,} messages/s")
print(f"slowdown: {100 * (1 - s / a):.1f} %")
PY
