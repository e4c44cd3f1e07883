#!/usr/bin/env python3
"""Side-by-side intake benchmark: build/orvanta against rsyslog on loopback.

Run it through bench/rsyslog_compare.sh, which builds what is needed. For
every round, mode and target, in interleaved order: a fresh temporary
directory, the target started in the foreground with its own configuration,
the project's load generator (build/bench/syslog_load) sending COUNT
messages, and the target's output file watched until every line is there or
it has stopped growing. Prints one table of medians and Orvanta/rsyslog
ratios.

Orvanta runs with 50 rules that never match, one contact and one live-feed
client reading. rsyslog runs with imtcp/imudp on loopback, one line per
message through omfile, rate limiting off and no system sockets; when it is
not installed, its Debian package and libraries are downloaded and unpacked
under build/ (it conflicts with other system loggers, so it is never
installed).
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORVANTA = os.path.join(ROOT, "build", "orvanta")
LOAD = os.path.join(ROOT, "build", "bench", "syslog_load")
RSYSLOG_CACHE = os.path.join(ROOT, "build", "rsyslog-deb")
RSYSLOG_PACKAGES = ["rsyslog", "libestr0", "libfastjson4", "liblognorm5"]
TICKS = os.sysconf("SC_CLK_TCK")
PERF_DIR = None

# mode: (load generator protocol, listener protocol, messages, rate or 0)
MODES = {
    "tcp": ("tcp", "tcp", 2_000_000, 0),
    "tcp-octet": ("tcp-octet", "tcp", 2_000_000, 0),
    "udp": ("udp", "udp", 2_000_000, 0),
    "udp-50k": ("udp", "udp", 500_000, 50_000),
}
# A target whose output has not grown for this long has written all it
# will (Orvanta writes at least every 3 s).
QUIET_SECONDS = 5.0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
        t.bind(("127.0.0.1", 0))
        port = t.getsockname()[1]
        u.bind(("127.0.0.1", port))
        return port


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.02)
    return False


def tcp_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class FeedReader:
    """One live-feed browser that reads and discards every message. It asks
    for entries in batches, as the dashboard does."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.sendall((
            f"GET /ws?batch=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\n"
            "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("live feed refused")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("live feed refused: " + head.decode(errors="replace"))
        self.sock.settimeout(None)
        self.bytes = 0
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(1 << 16)
            except OSError:
                return
            if not data:
                return
            self.bytes += len(data)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(timeout=5)
        self.sock.close()


def rsyslog_command():
    """rsyslogd's path, its module directory and the environment it needs."""
    installed = shutil.which("rsyslogd")
    if installed:
        return installed, "/usr/lib/x86_64-linux-gnu/rsyslog", {}
    root = os.path.join(RSYSLOG_CACHE, "root")
    daemon = os.path.join(root, "usr", "sbin", "rsyslogd")
    if not os.path.exists(daemon):
        os.makedirs(RSYSLOG_CACHE, exist_ok=True)
        print("rsyslog is not installed: unpacking Debian's package under", RSYSLOG_CACHE)
        subprocess.run(["apt-get", "download", *RSYSLOG_PACKAGES], cwd=RSYSLOG_CACHE,
                       check=True, stdout=subprocess.DEVNULL)
        for deb in sorted(os.listdir(RSYSLOG_CACHE)):
            if deb.endswith(".deb"):
                subprocess.run(["dpkg", "-x", deb, "root"], cwd=RSYSLOG_CACHE, check=True)
    libs = os.path.join(root, "usr", "lib", "x86_64-linux-gnu")
    env = {"LD_LIBRARY_PATH": libs}
    missing = subprocess.run(["ldd", daemon], env={**os.environ, **env}, capture_output=True,
                             text=True).stdout
    if "not found" in missing:
        sys.exit("rsyslogd is missing libraries:\n" + missing)
    return daemon, os.path.join(libs, "rsyslog"), env


class Target:
    def __init__(self, name, workdir, listen):
        self.name = name
        self.dir = workdir
        self.listen = listen
        self.port = free_port()
        self.proc = None
        self.feed = None

    def stop(self):
        if self.feed:
            self.feed.close()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Orvanta(Target):
    feed_client = True

    def start(self):
        with open(os.path.join(self.dir, "rules.toon"), "w") as f:
            f.write("[50]{pattern,contact_id}:\n")
            for i in range(25):
                f.write(f"  never-matches-{i},1\n")
            for i in range(25):
                f.write(f'  "(?i)fan[0-9]+ failure {i}",1\n')
        with open(os.path.join(self.dir, "contacts.toon"), "w") as f:
            f.write('[1]{name,chat_id,token}:\n  NOC,1,"1:x"')
        web = free_port()
        self.web = web
        # One journal file to count: no segment is closed during a run.
        env = {**os.environ, "SYSLOG_PORT": str(self.port), "SYSLOG_PROTOCOL": self.listen,
               "WEB_PORT": str(web), "TELEGRAM_API_URL": "http://127.0.0.1:9",
               "JOURNAL_SEGMENT_BYTES": "1T"}
        self.proc = subprocess.Popen([ORVANTA], cwd=self.dir, env=env, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "stderr"), "w"))
        if not wait_until(lambda: tcp_open(web), 10):
            sys.exit("orvanta did not start: " + open(os.path.join(self.dir, "stderr")).read())
        if Orvanta.feed_client:
            self.feed = FeedReader(web)
        self.output = os.path.join(self.dir, "logs.log")


    def losses(self):
        """Where Orvanta's own counters say messages were lost, if anywhere:
        "udp_kernel_drops=N ..." from /metrics."""
        with socket.create_connection(("127.0.0.1", self.web), timeout=5) as s:
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            body = b""
            while chunk := s.recv(65536):
                body += chunk
        found = []
        for line in body.decode(errors="replace").splitlines():
            if line.startswith("orvanta_losses_total{") and not line.endswith(" 0"):
                kind = line.split('"')[1]
                found.append(f"{kind}={line.rsplit(' ', 1)[1]}")
        return " ".join(found)


class Rsyslog(Target):
    command = None

    def start(self):
        daemon, modules, env = Rsyslog.command
        out = os.path.join(self.dir, "out.log")
        module = "imudp" if self.listen == "udp" else "imtcp"
        extra = ' rcvbufSize="8m"' if self.listen == "udp" else ""
        conf = os.path.join(self.dir, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write(f'''global(workDirectory="{self.dir}" maxMessageSize="64k")
module(load="{modules}/{module}.so")
input(type="{module}" address="127.0.0.1" port="{self.port}"
      ratelimit.interval="0"{extra})
template(name="line" type="string"
  string="%TIMESTAMP:::date-rfc3339%|%syslogfacility%|%syslogseverity%|%HOSTNAME%|%syslogtag%|%msg%\\n")
action(type="omfile" file="{out}" template="line")
''')
        self.proc = subprocess.Popen(
            [daemon, "-n", "-f", conf, "-i", os.path.join(self.dir, "rsyslogd.pid"), "-M", modules],
            cwd=self.dir, env={**os.environ, **env}, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "stderr"), "w"))
        if self.listen == "tcp":
            ok = wait_until(lambda: tcp_open(self.port), 10)
        else:
            ok = wait_until(lambda: os.path.exists(os.path.join(self.dir, "rsyslogd.pid")), 10)
            time.sleep(0.3)
        if not ok or self.proc.poll() is not None:
            sys.exit("rsyslogd did not start: " + open(os.path.join(self.dir, "stderr")).read())
        self.output = out


def run_one(kind, mode):
    load_proto, listen, count, rate = MODES[mode]
    with tempfile.TemporaryDirectory(prefix=f"bench-{kind.__name__.lower()}-") as workdir:
        target = kind(kind.__name__, workdir, listen)
        try:
            target.start()
            time.sleep(0.5)
            idle = rss_kib(target.proc.pid, "VmRSS")
            cpu0 = cpu_seconds(target.proc.pid)
            args = [LOAD, load_proto, str(target.port), str(count), "1"]
            if rate:
                args.append(str(rate))
            perf = None
            if PERF_DIR and kind is Orvanta:
                os.makedirs(PERF_DIR, exist_ok=True)
                perf = subprocess.Popen(
                    ["perf", "record", "-F", "999", "--call-graph", "dwarf,16384", "-p",
                     str(target.proc.pid), "-o", os.path.join(PERF_DIR, f"{mode}.data")],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(0.5)
            start = time.monotonic()
            load = subprocess.Popen(args, stdout=subprocess.DEVNULL)
            lines, offset, last_growth = 0, 0, start
            while True:
                try:
                    with open(target.output, "rb") as f:
                        f.seek(offset)
                        data = f.read()
                except FileNotFoundError:
                    data = b""
                now = time.monotonic()
                if data:
                    offset += len(data)
                    lines += data.count(b"\n")
                    last_growth = now
                if lines >= count:
                    break
                if load.poll() is not None and now - last_growth > QUIET_SECONDS:
                    break
                time.sleep(0.01)
            load.wait()
            if perf:
                perf.send_signal(signal.SIGINT)
                perf.wait()
            cpu = cpu_seconds(target.proc.pid) - cpu0
            losses = target.losses() if kind is Orvanta else ""
            peak = rss_kib(target.proc.pid, "VmHWM")
            return {
                "rate": lines / (last_growth - start),
                "loss": count - lines,
                "cpu_us": cpu * 1e6 / max(lines, 1),
                "peak_mb": peak / 1024,
                "idle_mb": idle / 1024,
                "losses": losses,
            }
        finally:
            target.stop()


def main():
    global ORVANTA, PERF_DIR
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--orvanta", default=None, help="the collector binary to run")
    parser.add_argument("--no-feed", action="store_true",
                        help="run Orvanta without the live-feed client, to see what it costs")
    parser.add_argument("--perf", help="record a perf profile of each Orvanta run into this "
                        "directory (perf record -g)")
    opts = parser.parse_args()
    ORVANTA, PERF_DIR = opts.orvanta or ORVANTA, opts.perf
    Orvanta.feed_client = not opts.no_feed
    modes = opts.modes.split(",")
    Rsyslog.command = rsyslog_command()

    results = {(t, m): [] for t in ("Orvanta", "Rsyslog") for m in modes}
    for r in range(opts.rounds):
        for mode in modes:
            for kind in (Orvanta, Rsyslog):
                res = run_one(kind, mode)
                results[(kind.__name__, mode)].append(res)
                print(f"round {r + 1} {mode:9} {kind.__name__:7} {res['rate']:>12,.0f} msg/s "
                      f"loss {res['loss']:>8} cpu {res['cpu_us']:6.2f} us/msg "
                      f"peak {res['peak_mb']:6.1f} MB idle {res['idle_mb']:5.1f} MB"
                      f"{' ' + res['losses'] if res['losses'] else ''}", flush=True)

    def med(target, mode, key):
        return statistics.median(x[key] for x in results[(target, mode)])

    print()
    print(f"Medians of {opts.rounds} interleaved rounds")
    print("| mode | target | msg/s | loss | CPU us/msg | peak RSS MB | idle RSS MB |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for mode in modes:
        for target in ("Orvanta", "Rsyslog"):
            print(f"| {mode} | {target.lower()} | {med(target, mode, 'rate'):,.0f} | "
                  f"{med(target, mode, 'loss'):,.0f} | {med(target, mode, 'cpu_us'):.2f} | "
                  f"{med(target, mode, 'peak_mb'):.1f} | {med(target, mode, 'idle_mb'):.1f} |")
        rate = med("Orvanta", mode, "rate") / med("Rsyslog", mode, "rate")
        cpu = med("Orvanta", mode, "cpu_us") / med("Rsyslog", mode, "cpu_us")
        print(f"| {mode} | orvanta/rsyslog | {rate:.2f}x | | {cpu:.2f}x | | |")


if __name__ == "__main__":
    main()
