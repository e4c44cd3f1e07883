#!/usr/bin/env python3
"""Load and soak runs of the release binary (build/orvanta) on loopback.

  bench/campaign.py load [CONNECTIONS] [PER_CONNECTION]
      CONNECTIONS (1000) TCP syslog connections at once, each sending
      PER_CONNECTION (1000) messages as fast as the collector takes them.
      Passes when every message is in the journal exactly once and each
      connection's messages are in the order sent.

  bench/campaign.py soak [SECONDS] [RATE]
      RATE (20000) messages a second over TCP for SECONDS (600), with 20
      rules, 2 live-feed clients reading, and an API client changing an
      alias every second. Passes when nothing is lost, resident memory at
      the end is less than 10 % above its level after the first minute (or
      after the first sixth of a shorter run), and the descriptor and thread
      counts end where they were then.

Both print their figures and exit 0 on a pass, 1 otherwise. They need
build/orvanta and build/bench/syslog_load (cmake --build build; another
build directory through ORVANTA_BUILD_DIR).
"""

import bisect
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rsyslog_compare import FeedReader, free_port, rss_kib, tcp_open, wait_until  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ORVANTA_BUILD_DIR", os.path.join(ROOT, "build"))
ORVANTA = os.path.join(BUILD, "orvanta")
LOAD = os.path.join(BUILD, "bench", "syslog_load")
SEQ = re.compile(rb"seq=(\d+)")


class Collector:
    """build/orvanta in a temporary directory on free loopback ports."""

    def __init__(self, workdir, env=None):
        self.workdir = workdir
        self.syslog_port = free_port()
        self.web_port = free_port()
        all_env = dict(os.environ, SYSLOG_PORT=str(self.syslog_port), SYSLOG_PROTOCOL="tcp",
                       WEB_PORT=str(self.web_port), TELEGRAM_API_URL="http://127.0.0.1:9",
                       SYSLOG_MAX_CONNECTIONS="4096")
        all_env.update(env or {})
        self.stderr = open(os.path.join(workdir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen([ORVANTA], cwd=workdir, env=all_env,
                                     stdout=subprocess.DEVNULL, stderr=self.stderr)
        if not wait_until(lambda: tcp_open(self.web_port), 10):
            raise RuntimeError("the collector did not start")
        self.journal = os.path.join(workdir, "logs.log")

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.web_port, timeout=10)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        conn.request(method, path, json.dumps(body) if body is not None else None, headers)
        reply = conn.getresponse()
        text = reply.read()
        conn.close()
        self.last_body = text.decode(errors="replace")
        return reply.status

    def metric(self, name):
        """The sum of every sample of `name` in GET /metrics."""
        self.request("GET", "/metrics")
        return sum(float(line.rsplit(" ", 1)[1]) for line in self.last_body.splitlines()
                   if line.startswith(name + " ") or line.startswith(name + "{"))

    def sample(self):
        pid = self.proc.pid
        return {
            "rss_mb": rss_kib(pid, "VmRSS") / 1024,
            "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": rss_kib(pid, "Threads"),
        }

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()
        with open(os.path.join(self.workdir, "stderr.txt"), errors="replace") as f:
            self.log = f.read()


def journal_seqs(path):
    with open(path, "rb") as f:
        return [int(m.group(1)) for m in SEQ.finditer(f.read())]


def count_lines(path, state):
    """Lines in the journal, reading only what was added since the last call."""
    try:
        with open(path, "rb") as f:
            f.seek(state.get("offset", 0))
            data = f.read()
    except FileNotFoundError:
        return 0
    state["offset"] = state.get("offset", 0) + len(data)
    state["lines"] = state.get("lines", 0) + data.count(b"\n")
    return state["lines"]


def load(connections=1000, per_connection=1000):
    total = connections * per_connection
    with tempfile.TemporaryDirectory(prefix="orvanta-load-") as workdir:
        # One file to read back: no segment is closed during the run.
        c = Collector(workdir, {"JOURNAL_SEGMENT_BYTES": "64G"})
        try:
            start = time.monotonic()
            sender = subprocess.run([LOAD, "tcp", str(c.syslog_port), str(total), str(connections)],
                                    capture_output=True, text=True, check=True)
            state = {}
            wait_until(lambda: count_lines(c.journal, state) >= total, 120)
            took = time.monotonic() - start
            peak = rss_kib(c.proc.pid, "VmHWM") / 1024
        finally:
            c.stop()
        seqs = journal_seqs(c.journal)
    # syslog_load gives connection k the numbers [total*k/n, total*(k+1)/n).
    starts = [total * k // connections for k in range(connections)]
    last = [-1] * connections
    out_of_order = 0
    for s in seqs:
        k = bisect.bisect_right(starts, s) - 1
        if s <= last[k]:
            out_of_order += 1
        last[k] = s
    unique = len(set(seqs))
    print(f"load: {connections} connections x {per_connection} messages: sent {total}, "
          f"journalled {len(seqs)} ({unique} distinct), lost {total - unique}, "
          f"duplicates {len(seqs) - unique}, out of order {out_of_order}; "
          f"{took:.1f} s ({total / took:.0f}/s), peak RSS {peak:.0f} MB; "
          f"sender: {sender.stdout.strip()}")
    if unique != total:
        print("collector log:\n" + c.log[-3000:])
    return len(seqs) == total and unique == total and out_of_order == 0


def soak(seconds=600, rate=20000):
    total = seconds * rate
    warm = min(60, seconds / 6)
    with tempfile.TemporaryDirectory(prefix="orvanta-soak-") as workdir:
        # A run shorter than the first 128 MiB segment would see the first
        # segment close (and its compression buffers appear) only after the
        # warm-up: short runs close smaller segments from the start.
        c = Collector(workdir, {"JOURNAL_SEGMENT_BYTES": "16M"} if seconds < 300 else {})
        stop = threading.Event()
        changes = {"ok": 0, "failed": 0}
        try:
            assert c.request("POST", "/contacts",
                             {"name": "NOC", "chat_id": -4242, "token": ""}) == 201
            for i in range(20):  # never matching: every message is tried against each
                assert c.request("POST", "/rules",
                                 {"pattern": f"(?i)no such event {i}", "contact_id": -4242}) == 201
            feeds = [FeedReader(c.web_port) for _ in range(2)]

            def change_aliases():
                i = 0
                while not stop.wait(1.0):
                    status = c.request("POST", "/aliases",
                                       {"ip": "10.0.0.1", "alias": f"core-{i % 5}"})
                    changes["ok" if status == 201 else "failed"] += 1
                    i += 1

            changer = threading.Thread(target=change_aliases, daemon=True)
            changer.start()
            start = time.monotonic()
            sender = subprocess.Popen([LOAD, "tcp", str(c.syslog_port), str(total), "1",
                                       str(rate)], stdout=subprocess.PIPE, text=True)
            samples = []
            while sender.poll() is None:
                time.sleep(1)
                samples.append((time.monotonic() - start, c.sample()))
            # The journal closes segments as in service (every 128 MiB): the
            # collector's own count says what it wrote.
            written = "orvanta_journal_entries_written_total"
            wait_until(lambda: c.metric(written) >= total, 60)
            took = time.monotonic() - start
            journalled = int(c.metric(written))
            lost = int(c.metric("orvanta_losses_total"))
            stop.set()
            changer.join()
            feed_bytes = [f.bytes for f in feeds]
            for f in feeds:
                f.close()
            end = c.sample()
        finally:
            stop.set()
            c.stop()
    base = next(s for t, s in samples if t >= warm)
    middle = samples[len(samples) // 2]
    growth = end["rss_mb"] / base["rss_mb"] - 1
    print(f"soak: {seconds} s at {rate}/s over TCP, 20 rules, 2 feeds "
          f"({feed_bytes[0] >> 20} MB, {feed_bytes[1] >> 20} MB read), "
          f"{changes['ok']} alias changes ({changes['failed']} failed): "
          f"sent {total}, journalled {journalled}, losses counted {lost}, "
          f"all in {took:.0f} s; RSS {samples[0][1]['rss_mb']:.1f} MB at 1 s, "
          f"{base['rss_mb']:.1f} MB at {warm:.0f} s, {middle[1]['rss_mb']:.1f} MB at "
          f"{middle[0]:.0f} s, {end['rss_mb']:.1f} MB at the end ({growth * 100:+.1f} %); "
          f"fds {base['fds']} -> {end['fds']}, threads {base['threads']} -> {end['threads']}; "
          f"sender: {sender.stdout.read().strip()}")
    return (journalled == total and lost == 0 and growth < 0.10 and changes["failed"] == 0
            and end["fds"] <= base["fds"] and end["threads"] <= base["threads"]
            and min(feed_bytes) > 0)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    args = [int(a) for a in sys.argv[2:]]
    if mode == "load":
        ok = load(*args)
    elif mode == "soak":
        ok = soak(*args)
    else:
        print(__doc__)
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
