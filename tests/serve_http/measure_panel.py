"""Figures of `gaugebench serve --panel` on a large background (a
measurement, not a test): a panel window whose background is SIZE x SIZE
pixels of noise (so that its PNG does not compress), every module in a
Gauges folder beside it.  Prints the time to start, the time and size of one
GET /api/panel, the time of CONCURRENT at once, and the server's resident
size after each (and its peak).  Loopback only; the answers are read and
thrown away as they come.

    /usr/bin/python3 tests/serve_http/measure_panel.py [--size 8192] [--concurrent 8]
        (GAUGEBENCH, WEXA_DIST as for the tests)
"""
import argparse
import http.client
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

from serving import BENCH, DIST, GAUGES, resident_mb



def noisy_bmp(path, size):
    stride = (size * 3 + 3) // 4 * 4
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 54 + stride * size, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, size, size, 1, 24, 0, stride * size, 2835, 2835, 0, 0))
        for _ in range(size):
            f.write(os.urandom(stride))


def make_panel(root, size):
    os.mkdir(os.path.join(root, "Panel"))
    os.mkdir(os.path.join(root, "Gauges"))
    for g in GAUGES:
        shutil.copy(os.path.join(DIST, g + ".gau"), os.path.join(root, "Gauges"))
    noisy_bmp(os.path.join(root, "Panel", "noise.bmp"), size)
    lines = [f"gauge{i:02d}={g}!{g}, {40 + 400 * i}, 40" for i, g in enumerate(GAUGES)]
    with open(os.path.join(root, "Panel", "panel.cfg"), "w") as f:
        f.write("[Window00]\nfile=noise.bmp\n" + f"size_mm={size},{size}\n" + "\n".join(lines) + "\n")
    return os.path.join(root, "Panel")


def get_panel(port, out):
    began = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        conn.request("GET", "/api/panel")
        res = conn.getresponse()
        size = 0
        while chunk := res.read(1 << 20):
            size += len(chunk)
        conn.close()
        out.append((res.status, size, time.monotonic() - began))
    except Exception as e:
        out.append((f"{type(e).__name__}: {e}", 0, time.monotonic() - began))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=8192)
    parser.add_argument("--concurrent", type=int, default=8)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="gaugebench-bigpanel-") as root:
        panel = make_panel(root, args.size)
        began = time.monotonic()
        proc = subprocess.Popen([BENCH, "serve", "--panel", panel, "--port", "0"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        try:
            port = None
            while line := proc.stdout.readline().decode():
                if match := re.search(r"http://127\.0\.0\.1:(\d+)/", line):
                    port = int(match.group(1))
                    break
            if port is None:
                sys.exit(f"serve --panel did not start: {line}")
            print(f"{args.size}x{args.size} noisy background: serving after {time.monotonic() - began:.1f} s, "
                  f"resident {resident_mb(proc.pid):.0f} MB (peak {resident_mb(proc.pid, 'VmHWM'):.0f} MB)")
            one = []
            get_panel(port, one)
            status, size, seconds = one[0]
            print(f"one GET /api/panel: {status}, {size / 1e6:.1f} MB in {seconds:.2f} s; resident "
                  f"{resident_mb(proc.pid):.0f} MB (peak {resident_mb(proc.pid, 'VmHWM'):.0f} MB)")
            many = []
            threads = [threading.Thread(target=get_panel, args=(port, many)) for _ in range(args.concurrent)]
            began = time.monotonic()
            for t in threads:
                t.start()
            high = 0.0
            while any(t.is_alive() for t in threads):
                high = max(high, resident_mb(proc.pid))
                time.sleep(0.05)
            statuses = sorted({str(m[0]) for m in many})
            print(f"{args.concurrent} at once: {', '.join(statuses)}, all in {time.monotonic() - began:.2f} s "
                  f"(slowest {max(m[2] for m in many):.2f} s); resident highest seen {high:.0f} MB, "
                  f"now {resident_mb(proc.pid):.0f} MB (peak {resident_mb(proc.pid, 'VmHWM'):.0f} MB)")
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    main()
