"""`gaugebench serve --panel` on a large background: the background is
encoded once, at start, and every GET /api/panel sends those bytes, so
several at once cost the server no more memory than one (before, each
answer built its own copies, twice the answer's size or more)."""
import base64
import http.client
import json
import os
import re
import shutil
import struct
import subprocess
import threading

import pytest

BENCH = os.environ.get("GAUGEBENCH", "build/bench/gaugebench")
DIST = os.environ.get("WEXA_DIST", "dist")
GAUGE = "Wexa_Warn_Oil"
SIZE = 2048      # background pixels a side: noise, so that the PNG stays large
AT_ONCE = 8


def noisy_bmp(path, size):
    stride = (size * 3 + 3) // 4 * 4
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 54 + stride * size, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, stride * size, 2835, 2835, 0, 0))
        f.write(os.urandom(stride * size))


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    root = tmp_path_factory.mktemp("bigpanel")
    (root / "Panel").mkdir()
    (root / "Gauges").mkdir()
    shutil.copy(os.path.join(DIST, GAUGE + ".gau"), root / "Gauges")
    noisy_bmp(root / "Panel" / "noise.bmp", SIZE)
    (root / "Panel" / "panel.cfg").write_text(f"[Window00]\nfile=noise.bmp\nsize_mm={SIZE},{SIZE}\n"
                                              f"gauge00={GAUGE}!{GAUGE}, 100, 100\n")
    proc = subprocess.Popen([BENCH, "serve", "--panel", str(root / "Panel"), "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    port = None
    while line := proc.stdout.readline().decode():
        if match := re.search(r"http://127\.0\.0\.1:(\d+)/", line):
            port = int(match.group(1))
            break
    assert port, "serve --panel did not start"
    yield proc, port
    proc.terminate()
    assert proc.wait(timeout=20) == 0


def get_panel(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    conn.request("GET", "/api/panel")
    res = conn.getresponse()
    body = res.read()
    conn.close()
    assert res.status == 200, body[:200]
    assert int(res.getheader("Content-Length")) == len(body)
    return body


def resident_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(field + ":"))


def test_the_answer_carries_both_backgrounds(server):
    _, port = server
    layout = json.loads(get_panel(port))["layout"]
    for light in ("off", "on"):
        url = layout["background"][light]
        assert url.startswith("data:image/png;base64,"), url[:40]
        png = base64.b64decode(url[len("data:image/png;base64,"):])
        assert png[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", png[16:24]) == (SIZE, SIZE), light
    assert [p["gauge"] for p in layout["places"]] == [GAUGE]


def test_answers_at_once_share_one_encoding(server):
    proc, port = server
    one = get_panel(port)
    before = resident_kib(proc.pid, "VmRSS")
    with open(f"/proc/{proc.pid}/clear_refs", "w") as f:
        f.write("5")  # the peak (VmHWM) starts again from here
    answers = [None] * AT_ONCE

    def fetch(i):
        answers[i] = get_panel(port)

    threads = [threading.Thread(target=fetch, args=(i,)) for i in range(AT_ONCE)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert all(a == one for a in answers), "the answers differ"
    grew = resident_kib(proc.pid, "VmHWM") - before
    assert grew * 1024 < len(one), f"{AT_ONCE} answers of {len(one)} bytes at once: the server grew by {grew} KiB"
