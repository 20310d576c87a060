"""Figures of `gaugebench serve` under many pages (a measurement, not a test):
PAGES clients that behave as the live page does (one kept-alive connection
each, /api/panel once, then state requests back to back, each held open
until the next frame) and CLICKERS clients that click the boost pump switch
three or four times a second on kept-alive connections of their own, for
SECONDS.  Prints the errors, the click answer times, state answers per
second and the server's resident size.  Loopback only.

    /usr/bin/python3 tests/serve_http/measure_pages.py [--pages 50] [--clickers 2] [--seconds 60]
        (GAUGEBENCH, WEXA_DIST as for the tests; --panel DIR serves a panel window)

The clients run in processes of their own, a few pages to a process, so that
the measuring side's interpreter lock does not show up as server time.
"""
import argparse
import http.client
import json
import multiprocessing
import os
import random
import re
import subprocess
import sys
import threading
import time

from serving import BENCH, DIST, GAUGES, SWITCH, resident_mb

TIMEOUT = 30  # seconds a client waits for one answer
PAGES_PER_PROCESS = 10


def start_server(extra):
    command = [BENCH, "serve", *(extra or [os.path.join(DIST, g + ".gau") for g in GAUGES]), "--port", "0"]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for _ in range(100):
        line = proc.stdout.readline().decode()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if match:
            return proc, int(match.group(1))
        if not line:
            break
    proc.kill()
    sys.exit(f"serve did not start: {line}")


class Client:
    """One kept-alive connection; opened again after an error or a close."""

    def __init__(self, port):
        self.port = port
        self.conn = None

    def call(self, method, path, body=None):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TIMEOUT)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        try:
            self.conn.request(method, path, body=body, headers=headers)
            res = self.conn.getresponse()
            data = res.read()
            if res.will_close:
                self.conn.close()
                self.conn = None
        except Exception:
            self.conn.close()
            self.conn = None
            raise
        if res.status != 200:
            raise RuntimeError(f"{method} {path}: {res.status} {data[:200]!r}")
        return json.loads(data)


def page(port, deadline, out):
    """As bench/serve/web/app.js's follow(): state requests back to back."""
    client = Client(port)
    began = time.monotonic()
    try:
        client.call("GET", "/api/panel")
        out["panel"].append(time.monotonic() - began)
    except Exception as e:
        out["errors"].append(f"/api/panel: {type(e).__name__}: {e}")
        return
    frame, cursor = 0, 0
    while time.monotonic() < deadline:
        try:
            s = client.call("GET", f"/api/state?wait={frame}&since={cursor}&pictures={frame}")
            frame, cursor = s["frame"], s["log_next"]
            out["states"] += 1
        except Exception as e:
            out["errors"].append(f"/api/state: {type(e).__name__}: {e}")
            time.sleep(1.0)  # as the page does before it tries again


def clicker(port, deadline, point, out):
    client = Client(port)
    body = json.dumps({"gauge": SWITCH, "x": point[0], "y": point[1], "action": "click"})
    while time.monotonic() < deadline:
        began = time.monotonic()
        try:
            client.call("POST", "/api/pointer", body)
            out["clicks"].append(time.monotonic() - began)
        except Exception as e:
            out["errors"].append(f"/api/pointer: {type(e).__name__}: {e}")
        time.sleep(0.25 + random.random() * 0.1)


def client_process(kind, count, port, deadline, point, results):
    out = {"panel": [], "states": 0, "clicks": [], "errors": []}
    threads = [threading.Thread(target=page if kind == "page" else clicker,
                                args=(port, deadline, out) if kind == "page" else (port, deadline, point, out))
               for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=max(1.0, deadline - time.monotonic()) + TIMEOUT + 5)
    results.put(out)


def switch_point(port):
    panel = Client(port).call("GET", "/api/panel")
    for g in panel["gauges"]:
        if g["name"] == SWITCH and g["areas"]:
            x, y, w, h = g["areas"][0]["box"]
            return x + w // 2, y + h // 2
    sys.exit(f"{SWITCH} has no mouse area on this panel")


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100 * len(s)))] if s else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pages", type=int, default=50)
    parser.add_argument("--clickers", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--panel", help="serve --panel DIR instead of the gauges")
    args = parser.parse_args()

    proc, port = start_server(["--panel", args.panel] if args.panel else None)
    try:
        point = switch_point(port)
        rss_before = resident_mb(proc.pid)
        began = time.monotonic()
        deadline = began + args.seconds
        results = multiprocessing.Queue()
        groups = [("page", min(PAGES_PER_PROCESS, args.pages - i)) for i in range(0, args.pages, PAGES_PER_PROCESS)]
        groups += [("clicker", args.clickers)] if args.clickers else []
        procs = [multiprocessing.Process(target=client_process, args=(kind, n, port, deadline, point, results))
                 for kind, n in groups]
        for p in procs:
            p.start()
        rss_high = rss_before
        while time.monotonic() < deadline:
            time.sleep(0.5)
            rss_high = max(rss_high, resident_mb(proc.pid))
        outs = [results.get(timeout=TIMEOUT + 30) for _ in procs]
        elapsed = time.monotonic() - began
        for p in procs:
            p.join(timeout=10)
        rss_after = resident_mb(proc.pid)
        peak = resident_mb(proc.pid, "VmHWM")
    finally:
        proc.terminate()
        proc.wait(timeout=20)

    errors = [e for o in outs for e in o["errors"]]
    clicks = [c * 1000 for o in outs for c in o["clicks"]]
    panels = [p * 1000 for o in outs for p in o["panel"]]
    states = sum(o["states"] for o in outs)
    print(f"{args.pages} pages (kept-alive, state requests held open) + {args.clickers} clickers, {elapsed:.1f} s")
    print(f"errors: {len(errors)}")
    kinds = {}
    for e in errors:
        kinds[e[:120]] = kinds.get(e[:120], 0) + 1
    for e, n in sorted(kinds.items(), key=lambda kv: -kv[1])[:8]:
        print(f"  {n} x {e}")
    print(f"/api/panel answered for {len(panels)} of {args.pages} pages, "
          f"slowest {max(panels) if panels else float('nan'):.1f} ms")
    print(f"clicks answered: {len(clicks)}, p50 {percentile(clicks, 50):.1f} ms, p99 {percentile(clicks, 99):.1f} ms, "
          f"max {max(clicks) if clicks else float('nan'):.1f} ms")
    print(f"state answers: {states} ({states / elapsed:.0f} per second, {states / elapsed / max(1, args.pages):.1f} "
          f"per page per second)")
    print(f"server resident: {rss_before:.1f} MB before, {rss_high:.1f} MB highest seen, {rss_after:.1f} MB after "
          f"(peak {peak:.1f} MB)")


if __name__ == "__main__":
    main()
