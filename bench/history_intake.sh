#!/usr/bin/env bash
# Intake while searching: starts build/orvanta on a generated history (made
# by history_bench --keep, MiB of journal) and sends it router messages over
# TCP, once alone and once while a loop of searches that must read the whole
# history runs beside it, in two ways:
#
#   - at RATE messages per second (default 100,000) for SECONDS: the rate
#     at which they reach the journal, counted from the first message sent
#     to the last one journaled, and how many never arrive;
#   - five times as many as fast as the intake takes them (TCP flow control
#     paces the sender): the intake's capacity.
#
# The messages journaled are counted by reading what the collector appends
# to the journal, as it appears; the count is a multiple of the writer's
# batch of 1,000, so no figure waits for its 3-second tick. (The segment
# size is set out of reach, so that the new lines stay in the active file.)
#   bench/history_intake.sh [RATE=100000] [SECONDS=10] [MiB=512]
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${1:-100000}
secs=${2:-10}
mib=${3:-512}
dir=$(mktemp -d)
pid=""
loop=""
trap 'kill $loop $pid 2>/dev/null || true; rm -rf "$dir"' EXIT

./build/bench/history_bench --keep "$mib" "$dir/history" >/dev/null
touch "$dir/history/logs.log"  # the last batch may have closed a segment
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Counts the lines appended to FILE past byte BASE until COUNT have come or
# none came for 5 s; prints "<lines> <seconds from START to the last one>".
watch_journal() {
  python3 - "$@" <<'PY'
import os, sys, time
path, base, count, start = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
lines, last, seen = 0, start, time.time()
with open(path, "rb") as f:
    f.seek(base)
    while lines < count and time.time() - seen < 5:
        chunk = f.read(1 << 20)
        if chunk:
            n = chunk.count(b"\n")
            if n:
                lines += n
                last = seen = time.time()
        else:
            time.sleep(0.01)
print(lines, round(last - start, 3))
PY
}

run() {  # run SEARCH(0|1) RATE COUNT: prints "<journaled> <seconds> <send seconds> <searches>"
  local port webport base start
  echo 0 >"$dir/searches"
  port=$(freeport)
  webport=$(freeport)
  (cd "$dir/history" && SYSLOG_PORT=$port SYSLOG_PROTOCOL=tcp WEB_PORT=$webport \
    TELEGRAM_API_URL=http://127.0.0.1:9 DISK_FREE_MIN=0 JOURNAL_SEGMENT_BYTES=1T exec "$OLDPWD/build/orvanta" \
    2>"$dir/stderr" >/dev/null) &
  pid=$!
  for _ in $(seq 100); do grep -q "Web GUI listening" "$dir/stderr" 2>/dev/null && break; sleep 0.05; done
  sleep 3.5  # past a tick of the writer, so that nothing older is still to come
  if [ "$1" = 1 ]; then
    # A regular expression the index cannot help with: every frame is read.
    (n=0; while :; do
      curl -s "http://127.0.0.1:$webport/api/logs?re=no%20such%20%5Bt%5Dhing" >/dev/null
      n=$((n + 1)); echo "$n" >"$dir/searches"
    done) &
    loop=$!
    sleep 1
  fi
  base=$(stat -c %s "$dir/history/logs.log")
  start=$(date +%s.%N)
  watch_journal "$dir/history/logs.log" "$base" "$3" "$start" >"$dir/watch" &
  local watcher=$!
  local sent
  sent=$(./build/bench/syslog_load tcp "$port" "$3" 1 "$2" | sed -n 's/.* in \([0-9.]*\) s.*/\1/p')
  wait "$watcher"
  local searches
  searches=$(cat "$dir/searches")
  if [ -n "$loop" ]; then kill "$loop"; wait "$loop" 2>/dev/null || true; loop=""; fi
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  echo "$(cat "$dir/watch") $sent $searches"
}

count=$((rate * secs / 1000 * 1000))
paced_alone=$(run 0 "$rate" "$count")
paced_searching=$(run 1 "$rate" "$count")
free_alone=$(run 0 0 $((count * 5)))
free_searching=$(run 1 0 $((count * 5)))
python3 - "$rate" "$count" "$paced_alone" "$paced_searching" "$free_alone" "$free_searching" <<'PY'
import sys
rate, count = int(sys.argv[1]), int(sys.argv[2])
def parse(s):
    lines, secs, sent, searches = s.split()
    return int(lines), float(secs), float(sent), int(searches)
def show(label, r, count=count):
    lines, secs, sent, searches = r
    print(f"  {label:<16} {lines / secs:>10,.0f} messages/s journaled; "
          f"{count - lines:,} of {count:,} missing; sender took {sent:.2f} s"
          + (f"; {searches} searches of the whole history finished meanwhile" if searches else ""))
    return lines / secs
print(f"offered {rate:,} messages/s over TCP:")
a = show("alone", parse(sys.argv[3])); s = show("while searching", parse(sys.argv[4]))
print(f"  slowdown: {100 * (1 - s / a):.1f} %")
print("as fast as the intake takes them:")
a = show("alone", parse(sys.argv[5]), 5 * count)
s = show("while searching", parse(sys.argv[6]), 5 * count)
print(f"  slowdown: {100 * (1 - s / a):.1f} %")
PY
