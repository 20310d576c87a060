"""`gaugebench serve` at the HTTP level, over raw sockets to 127.0.0.1 (a
client library would fix up the very requests these send).  Each row is the
bytes of one request and the status and one-sentence error it must get, or
what the answer must be; then start-up refusals of --host, and idle or
trickling clients, which must hold nothing that others need and be cut at
their deadlines."""
import json
import os
import re
import resource
import socket
import subprocess
import threading
import time

import pytest

from serving import BENCH, DIST, GAUGES, SlowClients, click, serve_gauges, switch_point

WORKERS = 16  # the worker threads the server once had, which this many slow clients held
REQUEST_DEADLINE = 5.0  # seconds for a whole request, from the accept or the last answer


@pytest.fixture(scope="module")
def server():
    yield from serve_gauges(stop_timeout=10)


def exchange(port, data, timeout=10):
    """Sends `data` and reads until the server closes or stops sending."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        answer = b""
        try:
            while chunk := s.recv(65536):
                answer += chunk
        except (socket.timeout, ConnectionResetError):
            pass
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines[0] else 0
    headers = {k.lower(): v for k, _, v in (l.partition(": ") for l in lines[1:])}
    return status, headers, body


def request(port, method, path, headers=(), body=b"", host="127.0.0.1:{port}"):
    head = f"{method} {path} HTTP/1.1\r\n"
    if host is not None:
        head += "Host: " + host.format(port=port) + "\r\n"
    head += "".join(h + "\r\n" for h in headers) + "Connection: close\r\n\r\n"
    return head.encode() + body


LIGHT = ("Content-Type: application/json",)
RANGES = "Range: bytes=" + ",".join(["0-"] * 2000)
HOST_REFUSED = "this server answers only to 127.0.0.1:{port} and localhost:{port}"

ROWS = [
    # (name, method, path, headers, body, host, status, error or expected content type)
    ("Content-Length and chunks", "POST", "/api/light", LIGHT + ("Content-Length: 21", "Transfer-Encoding: chunked"),
     b"100000\r\n" + b"x" * 4000, None, 400, "a request may not have both Content-Length and Transfer-Encoding"),
    ("chunks alone", "POST", "/api/light", LIGHT + ("Transfer-Encoding: chunked",), b"b\r\n{\"on\":true}\r\n0\r\n\r\n",
     None, 411, "a body must come with its length (Content-Length)"),
    ("chunks on a GET", "GET", "/api/panel", ("Transfer-Encoding: chunked",), b"0\r\n\r\n", None, 411,
     "a body must come with its length (Content-Length)"),
    ("two different lengths", "POST", "/api/light", LIGHT + ("Content-Length: 11", "Content-Length: 12"),
     b'{"on":true} ', None, 400, "a request may have only one Content-Length"),
    ("the same length twice", "POST", "/api/light", LIGHT + ("Content-Length: 11", "Content-Length: 11"),
     b'{"on":true}', None, 400, "a request may have only one Content-Length"),
    ("2,000 ranges of the state", "GET", "/api/state", (RANGES,), b"", None, 200, "application/json; charset=utf-8"),
    ("2,000 ranges of a frame", "GET", "/api/frame/Wexa_Prop_Control.png", (RANGES,), b"", None, 200, "image/png"),
    ("one range of the page", "GET", "/", ("Range: bytes=0-9",), b"", None, 200, "text/html"),
    ("loopback as one number", "GET", "/api/panel", (), b"", "2130706433:{port}", 403, HOST_REFUSED),
    ("loopback in hex, short", "GET", "/api/panel", (), b"", "0x7f.1:{port}", 403, HOST_REFUSED),
    ("loopback with a leading zero", "GET", "/api/panel", (), b"", "127.0.0.01:{port}", 403, HOST_REFUSED),
    ("IPv6 loopback on an IPv4 connection", "GET", "/api/panel", (), b"", "[::1]:{port}", 403, HOST_REFUSED),
    ("another site's name, with its origin", "POST", "/api/light",
     LIGHT + ("Origin: http://attacker.example", "Content-Length: 11"), b'{"on":true}', "attacker.example", 403,
     HOST_REFUSED),
    ("no Host at all", "GET", "/api/panel", (), b"", None, 403, HOST_REFUSED),
    ("localhost", "GET", "/api/panel", (), b"", "localhost:{port}", 200, "application/json; charset=utf-8"),
]


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_request(server, row):
    name, method, path, headers, body, host, status, expected = row
    if host is None and name != "no Host at all":
        host = "127.0.0.1:{port}"
    got_status, got_headers, got_body = exchange(server, request(server, method, path, headers, body, host))
    what = f"{name}: {got_status} {got_headers} {got_body[:200]!r}"
    assert got_status == status, what
    if status >= 400:
        assert json.loads(got_body) == {"error": expected.format(port=server)}, what
        return
    assert got_headers["content-type"].startswith(expected), what
    assert int(got_headers["content-length"]) == len(got_body), what
    if expected.startswith("application/json"):
        json.loads(got_body)  # whole, not cut into byte ranges


def read_answer(sock):
    """One answer from a kept connection: (status, headers, body), by its Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        assert chunk, f"the server closed the connection before answering: {data!r}"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.lower(): v for k, _, v in (l.partition(": ") for l in lines[1:])}
    while len(body) < int(headers["content-length"]):
        chunk = sock.recv(65536)
        assert chunk, "the server closed the connection in the middle of an answer"
        body += chunk
    return int(lines[0].split()[1]), headers, body


def test_a_kept_connection_says_how_long_it_is_kept_and_is(server):
    # A client that pools connections (node's fetch) reuses one for as long
    # as the answer's Keep-Alive says, less a second; without it, it took
    # 4 s and sent requests on connections this server had closed.
    ask = f"GET /api/panel HTTP/1.1\r\nHost: 127.0.0.1:{server}\r\n\r\n".encode()
    with socket.create_connection(("127.0.0.1", server), timeout=10) as s:
        s.sendall(ask)
        status, headers, _ = read_answer(s)
        assert status == 200 and "keep-alive" in headers, headers
        said = re.fullmatch(r"timeout=(\d+)", headers["keep-alive"])
        assert said and int(said.group(1)) == 2, headers["keep-alive"]  # the 2 s of silence between requests
        time.sleep(int(said.group(1)) - 1)
        s.sendall(ask)
        status, _, body = read_answer(s)
        assert status == 200 and json.loads(body)


STREAM_ROWS = [
    ("a chunked body of 800 MB after a length",
     "POST /api/light HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
     "Content-Length: 21\r\nTransfer-Encoding: chunked\r\n\r\n30000000\r\n", True),
    ("a request line without an end", "GET /", False),
    ("a header line without an end", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Long: ", False),
]


@pytest.mark.parametrize("name,start,answered", STREAM_ROWS, ids=[r[0] for r in STREAM_ROWS])
def test_endless_request_ends_the_connection(server, name, start, answered):
    """A client that keeps sending one request is cut off after a bounded
    amount (the server does not read it all in, as a server that reads each
    line whole before it checks its length would);
    one refused before its body gets its answer first."""
    limit = 32 * 2**20
    sent = 0
    answer = bytearray()

    # The answer is read while the request is still being sent: once the
    # server closes with our bytes unread, its reset may throw away an
    # answer that has arrived but was not read yet.
    def read_answer():
        try:
            while chunk := s.recv(4096):
                answer.extend(chunk)
        except OSError:
            pass

    with socket.create_connection(("127.0.0.1", server), timeout=10) as s:
        reader = threading.Thread(target=read_answer)
        reader.start()
        s.sendall(start.format(port=server).encode())
        try:
            while sent < limit:
                s.sendall(b"x" * 65536)
                sent += 65536
        except OSError:
            pass
        reader.join(timeout=15)
    answer = bytes(answer)
    assert sent < limit, f"{name}: the server read {sent} bytes of one request"
    if answered:
        assert answer.startswith(b"HTTP/1.1 400 "), f"{name}: {answer!r}"


START_ROWS = [
    (["--host", "2130706433"], "--host 2130706433 is not an IP address written the usual way "
                               "(write it like 127.0.0.1 or ::1, or localhost)"),
    (["--host", "0x7f.1"], "--host 0x7f.1 is not an IP address written the usual way "
                           "(write it like 127.0.0.1 or ::1, or localhost)"),
    (["--host", "0.0.0.0"], "--host 0.0.0.0 is not a loopback address, so other machines could drive the panel; "
                            "add --allow-remote to serve them on purpose"),
]


@pytest.mark.parametrize("args,sentence", START_ROWS, ids=[" ".join(r[0]) for r in START_ROWS])
def test_start_refused(args, sentence):
    proc = subprocess.run([BENCH, "serve", *args, "--port", "0"], capture_output=True, timeout=20)
    err = proc.stderr.decode()
    assert (proc.returncode, err.splitlines()[0]) == (2, "gaugebench: " + sentence), err


@pytest.mark.parametrize("seconds_per_byte", [3.0, 0.5])
def test_slow_clients_do_not_hold_every_worker(server, seconds_per_byte):
    """As many clients as the server once had workers each trickle a
    request, one byte at a time; a client idle for more than 2 s is
    dropped, and one that has not sent a whole request within 5 s too.
    Meanwhile an ordinary request gets its answer."""
    closed_after = []
    start = threading.Event()

    def trickle():
        with socket.create_connection(("127.0.0.1", server), timeout=30) as s:
            start.wait()
            began = time.monotonic()
            try:
                for byte in b"GET /api/panel HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % server:
                    s.send(bytes([byte]))
                    time.sleep(seconds_per_byte)
                    s.settimeout(0.01)
                    try:
                        if s.recv(1) == b"":
                            break
                    except socket.timeout:
                        pass
                    s.settimeout(30)
            except OSError:
                pass
            closed_after.append(time.monotonic() - began)

    threads = [threading.Thread(target=trickle) for _ in range(WORKERS)]
    for t in threads:
        t.start()
    start.set()
    time.sleep(1.0)
    status, _, body = exchange(server, request(server, "GET", "/api/panel"), timeout=15)
    assert status == 200, body[:200]
    for t in threads:
        t.join(timeout=20)
    assert len(closed_after) == WORKERS
    assert max(closed_after) < 12, f"slow clients were held for {max(closed_after):.1f} s"


def test_clicks_answered_among_200_slow_clients(server):
    """200 clients each trickle a request, a byte a second, and connect
    again as soon as they are cut, so that 200 are there all the time.
    Meanwhile clicks on new connections are answered, and every slow
    connection is cut at its 5 s deadline (not before: a byte a second is
    never silent for 2 s), within 2 s after it (a bound for a loaded
    machine; they are cut within some 0.1 s: measure_slow_clients.py)."""
    point = switch_point(server)
    crowd = SlowClients(server, 200, every=1.0, reconnect=True)
    runner = threading.Thread(target=crowd.run)
    runner.start()
    try:
        assert crowd.all_connected.wait(timeout=20), "the 200 slow clients did not all connect"
        # Clicks for twice the deadline, so that some come while the first
        # 200 are being cut and the next 200 connect.
        clicks = []
        until = time.monotonic() + 2 * REQUEST_DEADLINE
        while time.monotonic() < until:
            clicks.append(click(server, point, timeout=20)[0])
            time.sleep(0.5)
    finally:
        crowd.stop.set()
        runner.join(timeout=20)
    assert clicks and all(status == 200 for status in clicks), f"click answers: {clicks}"
    lives = [life for life, _ in crowd.lives]
    assert len(lives) >= 200, f"only {len(lives)} slow connections were cut: {sorted(lives)[:5]}"
    early = [round(life, 2) for life in lives if life < REQUEST_DEADLINE - 0.5]
    late = [round(life, 2) for life in lives if life > REQUEST_DEADLINE + 2.0]
    assert not early and not late, f"of {len(lives)} cuts, early: {early[:10]}, late: {late[:10]}"
    answered = {line for _, line in crowd.lives if line}
    assert not answered, f"slow clients were answered: {answered}"


def test_connections_beyond_the_most_are_told_so():
    """Under an open-file limit of 300 the server serves fewer connections
    at once, and says how many as it starts; beyond them, a new connection
    gets a 503 with the sentence.  Once the idle ones are cut (2 s), the
    server answers again."""
    files = 300

    def limit_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))

    modules = [os.path.join(DIST, g + ".gau") for g in GAUGES]
    proc = subprocess.Popen([BENCH, "serve", *modules, "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, preexec_fn=limit_files)
    idle = []
    try:
        first, second = proc.stdout.readline().decode(), proc.stdout.readline().decode()
        port = int(re.search(r"http://127\.0\.0\.1:(\d+)/", first).group(1))
        most = re.fullmatch(r"gaugebench: at most (\d+) connections at once: the open-file limit \(ulimit -n\) "
                            r"allows no more\n", second)
        assert most and 0 < int(most.group(1)) < files, second
        most = int(most.group(1))
        for _ in range(most):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        time.sleep(0.3)  # all accepted
        status, headers, body = exchange(port, request(port, "GET", "/api/panel"))
        what = f"{status} {headers} {body[:200]!r}"
        assert (status, headers.get("connection")) == (503, "close"), what
        assert json.loads(body) == {"error": f"the server has {most} connections open, the most it serves at once; "
                                             "try again when one has closed"}, what
        time.sleep(3)  # the idle connections' silence deadline is 2 s
        status, _, body = exchange(port, request(port, "GET", "/api/panel"))
        assert status == 200, body[:200]
    finally:
        for s in idle:
            s.close()
        proc.terminate()
        assert proc.wait(timeout=10) == 0
