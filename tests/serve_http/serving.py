"""The four gauges served by `gaugebench serve` on a free loopback port, for
the tests of this folder, and what the measuring scripts here share."""
import os
import re
import subprocess

BENCH = os.environ.get("GAUGEBENCH", "build/bench/gaugebench")
DIST = os.environ.get("WEXA_DIST", "dist")
GAUGES = ["Wexa_Warn_Fuel_Press", "Wexa_Warn_Oil", "Wexa_Prop_Control", "Wexa_Switch_Boost_Pump"]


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
