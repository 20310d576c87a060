"""`gaugebench serve` with many pages open: each page as the live page
behaves (one kept-alive connection, /api/panel, then state requests back to
back, each held open until the next frame).  Every page must get its answers
on the connection it keeps, and a click from a new client must be answered
meanwhile, without error; with more pages than the server once had worker
threads, too.  Nothing here is timed: the timeouts are generous bounds so
that a fault ends the test instead of hanging it (speed: measure_pages.py)."""
import http.client
import json
import threading
import time

import pytest

from serving import SWITCH, serve_gauges

ANSWER_TIMEOUT = 20  # seconds; generous, a bound for a fault, not a speed
MOST_STATES = 2000   # state requests a page makes at most
ONCE_MOST_WORKERS = 128  # the worker threads the server once had at most, one per connection


@pytest.fixture
def server():
    yield from serve_gauges(stop_timeout=20)


class Page(threading.Thread):
    """One page: its connection is kept alive unless the server says close."""

    def __init__(self, port, stop, pause):
        super().__init__(daemon=True)
        self.port, self.stop, self.pause = port, stop, pause
        self.started = threading.Event()  # /api/panel and one state answer in
        self.answers, self.closes, self.errors = 0, 0, []

    def call(self, conn, path):
        conn.request("GET", path)
        res = conn.getresponse()
        body = res.read()
        if res.status != 200:
            raise RuntimeError(f"{path}: {res.status} {body[:200]!r}")
        return json.loads(body), res.will_close

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWER_TIMEOUT)
        try:
            self.call(conn, "/api/panel")
            frame, cursor = 0, 0
            for _ in range(MOST_STATES):
                if self.stop.is_set():
                    break
                state, close = self.call(conn, f"/api/state?wait={frame}&since={cursor}&pictures={frame}")
                frame, cursor = state["frame"], state["log_next"]
                self.answers += 1
                self.started.set()
                if close:
                    self.closes += 1
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ANSWER_TIMEOUT)
                time.sleep(self.pause)
        except Exception as e:  # noqa: BLE001 - every failure is the finding
            self.errors.append(f"{type(e).__name__}: {e}")
        finally:
            conn.close()


def switch_point(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_TIMEOUT)
    conn.request("GET", "/api/panel")
    panel = json.loads(conn.getresponse().read())
    conn.close()
    (g,) = [g for g in panel["gauges"] if g["name"] == SWITCH]
    x, y, w, h = g["areas"][0]["box"]
    return x + w // 2, y + h // 2


# (pages, pause in seconds between a page's state requests).  The larger
# crowd pauses a little, still holding its connections, so that this one
# process keeps up with them all.
CROWDS = [(50, 0.0), (ONCE_MOST_WORKERS + 22, 0.3)]


@pytest.mark.parametrize("pages, pause", CROWDS, ids=[f"{n} pages" for n, _ in CROWDS])
def test_click_answered_while_pages_wait(server, pages, pause):
    point = switch_point(server)
    stop = threading.Event()
    crowd = [Page(server, stop, pause) for _ in range(pages)]
    for p in crowd:
        p.start()
    try:
        # Every page is in, and each still holds its connection and a
        # waiting state request.
        deadline = time.monotonic() + ANSWER_TIMEOUT
        waited_for = [p for p in crowd if not p.started.wait(timeout=max(0.0, deadline - time.monotonic()))]
        assert not waited_for, f"{len(waited_for)} of {pages} pages got no state answer"
        conn = http.client.HTTPConnection("127.0.0.1", server, timeout=ANSWER_TIMEOUT)
        body = json.dumps({"gauge": SWITCH, "x": point[0], "y": point[1], "action": "click"})
        conn.request("POST", "/api/pointer", body=body, headers={"Content-Type": "application/json"})
        res = conn.getresponse()
        answer = res.read()
        conn.close()
        assert (res.status, json.loads(answer)["ok"]) == (200, True), answer[:200]
        assert all(p.is_alive() for p in crowd), "pages ended before the click was answered"
    finally:
        stop.set()
        for p in crowd:
            p.join(timeout=ANSWER_TIMEOUT + 5)
    errors = [(i, p.errors) for i, p in enumerate(crowd) if p.errors]
    assert not errors, f"pages with errors: {errors[:5]}"
    # A waiting page holds no thread, so no page is made to take turns:
    # no answer ends a page's connection.
    closes = sum(p.closes for p in crowd)
    assert closes == 0, f"{closes} answers said close to {pages} pages"
