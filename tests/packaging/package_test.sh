#!/usr/bin/env bash
# The Debian package: builds with CPack, carries the collector, its unit, its
# settings file and maintainer scripts; the unit passes systemd's own check;
# the packaged (stripped) collector starts, takes a message and stops on
# SIGTERM with everything written.
#   package_test.sh CPACK_CONFIG
set -euo pipefail
config=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$config" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
deb=$(ls "$work"/out/orvanta_*.deb)

# Control data.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in librdkafka1 libssl3 libre2-9 passwd; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./conffiles ./postinst ./prerm ./postrm
grep -qx /etc/default/orvanta "$work/conffiles" || fail "settings file is not a conffile"
for script in postinst prerm postrm; do
  [ -x "$work/$script" ] || fail "$script is not executable"
  sh -n "$work/$script" || fail "$script does not parse"
done

# Files.
root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/orvanta usr/lib/systemd/system/orvanta.service etc/default/orvanta \
  usr/share/doc/orvanta/README.md; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
unit=$root/usr/lib/systemd/system/orvanta.service
grep -qx 'ExecStart=/usr/bin/orvanta' "$unit" || fail "unit does not start /usr/bin/orvanta"
for line in User=orvanta AmbientCapabilities=CAP_NET_BIND_SERVICE ProtectSystem=strict \
  StateDirectory=orvanta Restart=on-failure KillSignal=SIGTERM; do
  grep -qx "$line" "$unit" || fail "unit lacks $line"
done

# systemd's check of the unit, pointed at the extracted binary; any
# complaint (an unknown key, a bad value) fails.
if command -v systemd-analyze >/dev/null; then
  sed "s#^ExecStart=.*#ExecStart=$root/usr/bin/orvanta#" "$unit" >"$work/orvanta.service"
  report=$(systemd-analyze verify --man=no "$work/orvanta.service" 2>&1) || fail "$report"
  [ -z "$report" ] || fail "systemd-analyze verify: $report"
fi

# The packaged collector runs: one message over TCP, then SIGTERM.
state=$work/state
mkdir "$state"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd "$state" && exec env -i PATH=/usr/bin:/bin SYSLOG_PROTOCOL=tcp SYSLOG_PORT="$port" \
  WEB_PORT=0 LOG_FILE="$state/logs.log" "$root/usr/bin/orvanta" >"$work/out.log" 2>"$work/err.log") &
pid=$!
for _ in $(seq 100); do grep -q "Syslog server listening" "$work/err.log" && break; sleep 0.05; done
grep -q "Syslog server listening" "$work/err.log" || fail "did not start: $(cat "$work/err.log")"
printf '<14>Jan  2 03:04:05 pkg-host demo: packaged\n' >"/dev/tcp/127.0.0.1/$port"
sleep 0.2
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM: $(cat "$work/err.log")"
grep -q '|pkg-host|demo|packaged$' "$state/logs.log" || fail "journal lacks the message"
echo "package ok: $(basename "$deb")"
