"""The gauges (every one of facts/gauges.ini) served by `gaugebench serve`
on a free loopback port, for the tests of this folder, and what the
measuring scripts here share."""
import http.client
import json
import os
import re
import selectors
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py)

BENCH = os.environ.get("GAUGEBENCH", "build/bench/gaugebench")
DIST = os.environ.get("WEXA_DIST", "dist")
GAUGES = [g.module for g in gauge_table.gauges()]


def serve_gauges(stop_timeout):
    """Starts the server, yields its port, then stops it: it must end with
    exit 0 within stop_timeout seconds.  For a pytest fixture."""
    modules = [os.path.join(DIST, g + ".gau") for g in GAUGES]
    proc = subprocess.Popen([BENCH, "serve", *modules, "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    line = proc.stdout.readline().decode()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    assert match, f"serve did not start: {line}"
    yield int(match.group(1))
    proc.terminate()
    assert proc.wait(timeout=stop_timeout) == 0


def resident_mb(pid, field="VmRSS"):
    """The process's resident size (or another /proc status field) in MB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


SWITCH = gauge_table.gauge("Wexa_Switch_Boost_Pump").module


def switch_point(port, timeout=20):
    """The middle of the boost pump switch's mouse area, in its pixels."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    conn.request("GET", "/api/panel")
    panel = json.loads(conn.getresponse().read())
    conn.close()
    for g in panel["gauges"]:
        if g["name"] == SWITCH and g["areas"]:
            x, y, w, h = g["areas"][0]["box"]
            return x + w // 2, y + h // 2
    raise LookupError(f"{SWITCH} has no mouse area on this panel")


def click(port, point, timeout):
    """One click on the switch on a new connection: (status, seconds), or
    (what went wrong, seconds) when no answer came: the connection closed,
    or nothing within `timeout`."""
    began = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        body = json.dumps({"gauge": SWITCH, "x": point[0], "y": point[1], "action": "click"})
        conn.request("POST", "/api/pointer", body=body, headers={"Content-Type": "application/json"})
        res = conn.getresponse()
        res.read()
        return res.status, time.monotonic() - began
    except (OSError, http.client.HTTPException) as e:
        return f"no answer ({type(e).__name__})", time.monotonic() - began
    finally:
        conn.close()


class SlowClients:
    """`count` connections to the server, each sending a request one byte
    every `every` seconds and never the whole of it (or, with every=0,
    nothing at all): the server must cut each at its deadline.  With
    `reconnect`, a client the server cut connects again at once, so that
    `count` are there all the time.  One thread and non-blocking sockets, so
    a thousand cost this side little.  run() goes on until `stop` is set.

    lives: (seconds from connect to the server's cut, the first line the
    server answered or ""), for each connection the server cut; still_open:
    the ages of those open when stopped; failed: connects that failed."""

    def __init__(self, port, count, every=1.0, reconnect=False):
        self.port, self.count, self.every, self.reconnect = port, count, every, reconnect
        self.stop = threading.Event()
        self.all_connected = threading.Event()  # the first `count` are connected
        self.lives, self.still_open, self.failed = [], [], 0
        self._request = b"GET /api/panel HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port

    def run(self):
        sel = selectors.DefaultSelector()
        connected = 0

        def open_one():
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
            c = {"sock": s, "since": None, "sent": 0, "next": 0.0, "got": b""}
            sel.register(s, selectors.EVENT_WRITE, c)

        def end(c, now, cut):
            sel.unregister(c["sock"])
            c["sock"].close()
            if cut:
                self.lives.append((now - c["since"], c["got"].split(b"\r\n")[0].decode("latin-1")))
            if self.reconnect and not self.stop.is_set():
                open_one()

        for _ in range(self.count):
            open_one()
        while not self.stop.is_set():
            events = sel.select(timeout=0.02)
            now = time.monotonic()
            for key, _ in events:
                c = key.data
                if c["since"] is None:
                    if c["sock"].getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                        self.failed += 1
                        end(c, now, cut=False)
                        continue
                    c["since"] = c["next"] = now
                    sel.modify(c["sock"], selectors.EVENT_READ, c)
                    connected += 1
                    if connected >= self.count:
                        self.all_connected.set()
                    continue
                try:
                    data = c["sock"].recv(4096)
                except OSError:
                    data = b""
                if data:
                    c["got"] += data[:200]
                else:
                    end(c, now, cut=True)
            if not self.every:
                continue
            now = time.monotonic()
            for key in list(sel.get_map().values()):
                c = key.data
                if c["since"] is None or c["next"] > now:
                    continue
                byte = self._request[c["sent"]:c["sent"] + 1] or b"a"
                try:
                    c["sock"].send(byte)
                except OSError:
                    continue  # the cut shows as the read that ends it
                c["sent"] += 1
                c["next"] += self.every
        now = time.monotonic()
        for key in list(sel.get_map().values()):
            c = key.data
            if c["since"] is not None:
                self.still_open.append(now - c["since"])
            c["sock"].close()
        sel.close()
