"""Figures of `gaugebench serve` among slow clients (a measurement, not a
test): SLOW clients that each send a request one byte every EVERY seconds
and never finish it (every=0: send nothing), coming back as soon as the
server cuts them (--once: not), BUSY clients making short requests back to
back on kept-alive connections, and a click on the switch every CLICK_EVERY
seconds on a new connection, for SECONDS.  Prints how long each slow
connection lived before the server cut it, the clicks' answer times, the
busy requests left unanswered, and the server's threads, open files and
peak resident size.  Loopback only; every client gives up after TIMEOUT.

    /usr/bin/python3 tests/serve_http/measure_slow_clients.py [--slow 100] [--every 1] [--once]
        [--busy 0] [--click-every 2] [--seconds 45]
        (GAUGEBENCH, WEXA_DIST as for the tests)

A thousand slow clients take a thousand files on each side: this script
raises its own open-file limit (ulimit -n) to the hard limit and says so
when that is not enough; the server raises its own.
"""
import argparse
import http.client
import multiprocessing
import os
import re
import resource
import subprocess
import sys
import threading
import time

from serving import BENCH, DIST, GAUGES, SlowClients, click, resident_mb, switch_point

TIMEOUT = 15  # seconds a click or a busy request waits for its answer (socket.timeout beyond)
BUSY_PER_PROCESS = 10
DEADLINE = 5.0  # the server's documented deadline for a whole request


def start_server():
    command = [BENCH, "serve", *[os.path.join(DIST, g + ".gau") for g in GAUGES], "--port", "0"]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    line = proc.stdout.readline().decode()
    match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        proc.kill()
        sys.exit(f"serve did not start: {line}")
    return proc, int(match.group(1))


def slow_process(port, count, every, reconnect, seconds, results):
    crowd = SlowClients(port, count, every, reconnect)
    timer = threading.Timer(seconds, crowd.stop.set)
    timer.start()
    crowd.run()
    results.put({"lives": crowd.lives, "still_open": crowd.still_open, "failed": crowd.failed})


def busy_process(port, count, deadline, results):
    """Short requests back to back (GET /api/panel), each on a kept-alive
    connection, opened again after the server closes it."""
    out = {"sent": 0, "answered": 0, "errors": {}}
    lock = threading.Lock()

    def one_client():
        conn = None
        while time.monotonic() < deadline:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=TIMEOUT)
            error = None
            try:
                conn.request("GET", "/api/panel")
                res = conn.getresponse()
                body = res.read()
                if res.status != 200 or not body:
                    error = f"status {res.status}, {len(body)} bytes"
                if res.will_close:
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                error = f"{type(e).__name__}: {e}"
                conn.close()
                conn = None
            with lock:
                out["sent"] += 1
                if error:
                    out["errors"][error[:100]] = out["errors"].get(error[:100], 0) + 1
                else:
                    out["answered"] += 1
        if conn:
            conn.close()

    threads = [threading.Thread(target=one_client) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.put(out)


def open_files(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        return next((int(l.split()[1]) for l in f if l.startswith("Threads:")), 0)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100 * len(s)))] if s else float("nan")


def raise_file_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        soft = hard if hard == resource.RLIM_INFINITY else min(hard, max(needed, soft))
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return soft, hard


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--slow", type=int, default=100)
    parser.add_argument("--every", type=float, default=1.0, help="seconds between a slow client's bytes; 0: none")
    parser.add_argument("--once", action="store_true", help="a slow client the server cuts does not come back")
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--click-every", type=float, default=2.0, help="0: no clicks")
    parser.add_argument("--seconds", type=float, default=45)
    args = parser.parse_args()

    needed = args.slow + 64
    soft, hard = raise_file_limit(needed)
    if soft != resource.RLIM_INFINITY and soft < needed:
        sys.exit(f"{args.slow} slow clients need about {needed} open files; ulimit -n allows {soft} (hard {hard})")

    proc, port = start_server()
    try:
        point = switch_point(port)
        began = time.monotonic()
        deadline = began + args.seconds
        results = multiprocessing.Queue()
        slow = multiprocessing.Process(target=slow_process,
                                       args=(port, args.slow, args.every, not args.once, args.seconds, results))
        slow.start()
        busy = [multiprocessing.Process(target=busy_process,
                                        args=(port, min(BUSY_PER_PROCESS, args.busy - i), deadline, results))
                for i in range(0, args.busy, BUSY_PER_PROCESS)]
        for b in busy:
            b.start()

        clicks = []  # (seconds after the start, status, answer time)

        def one_click(at):
            status, seconds = click(port, point, TIMEOUT)
            clicks.append((at, status, seconds))

        clickers = []
        next_click = began + 1.0
        most_threads = most_files = 0
        while time.monotonic() < deadline:
            now = time.monotonic()
            if args.click_every and now >= next_click:
                t = threading.Thread(target=one_click, args=(now - began,))
                t.start()
                clickers.append(t)
                next_click += args.click_every
            most_threads = max(most_threads, threads_of(proc.pid))
            most_files = max(most_files, open_files(proc.pid))
            time.sleep(0.1)
        outs = [results.get(timeout=TIMEOUT + 60) for _ in range(1 + len(busy))]
        for t in clickers:
            t.join(timeout=TIMEOUT + 5)
        for p in [slow, *busy]:
            p.join(timeout=10)
        peak = resident_mb(proc.pid, "VmHWM")
    finally:
        proc.terminate()
        try:
            stopped = proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            stopped = "killed: no stop within 20 s"

    crowd = next(o for o in outs if "lives" in o)
    busy_outs = [o for o in outs if "sent" in o]
    lives = [life for life, _ in crowd["lives"]]
    got = {}
    for _, line in crowd["lives"]:
        if line:
            got[line] = got.get(line, 0) + 1
    how = f"a byte every {args.every:g} s" if args.every else "sending nothing"
    print(f"{args.slow} slow clients ({how}, {'once' if args.once else 'coming back when cut'}), "
          f"{args.busy} busy clients, a click every {args.click_every:g} s, {args.seconds:g} s; "
          f"this side's ulimit -n {soft}")
    late = sum(1 for life in lives if life > DEADLINE + 1)
    print(f"slow connections cut: {len(lives)}; time to cut: min {min(lives, default=float('nan')):.2f} s, "
          f"p50 {percentile(lives, 50):.2f} s, p99 {percentile(lives, 99):.2f} s, "
          f"max {max(lives, default=float('nan')):.2f} s; cut later than {DEADLINE + 1:g} s: {late}")
    still = crowd["still_open"]
    print(f"slow connections open at the end: {len(still)}, oldest {max(still, default=0):.1f} s; "
          f"connects failed: {crowd['failed']}; answers they got: "
          f"{', '.join(f'{n} x {line}' for line, n in sorted(got.items())) or 'none'}")
    answered = sorted(s for _, status, s in clicks if status == 200)
    missed = [(at, status) for at, status, _ in clicks if status != 200]
    ms = [s * 1000 for s in answered]
    print(f"clicks answered: {len(answered)} of {len(clicks)}; p50 {percentile(ms, 50):.0f} ms, "
          f"p99 {percentile(ms, 99):.0f} ms, max {max(ms, default=float('nan')):.0f} ms; over 1 s: "
          f"{sum(1 for m in ms if m > 1000)}")
    for at, status in missed[:10]:
        print(f"  the click sent at {at:.1f} s: {status}")
    if busy_outs:
        sent = sum(o["sent"] for o in busy_outs)
        ok = sum(o["answered"] for o in busy_outs)
        print(f"busy requests: {sent} sent, {ok} answered, {sent - ok} unanswered or failed")
        kinds = {}
        for o in busy_outs:
            for e, n in o["errors"].items():
                kinds[e] = kinds.get(e, 0) + n
        for e, n in sorted(kinds.items(), key=lambda kv: -kv[1])[:6]:
            print(f"  {n} x {e}")
    print(f"server: threads at most {most_threads}, open files at most {most_files}, peak resident {peak:.1f} MB; "
          f"stop: {stopped}")


if __name__ == "__main__":
    main()
