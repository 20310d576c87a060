"""Runs the gauge bench on a built module and reads its trace."""
import json
import math
import os
import resource
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py: the gauge table's reader)
BENCH = os.environ.get("GAUGEBENCH", str(ROOT / "build" / "bench" / "gaugebench"))
DIST = Path(os.environ.get("WEXA_DIST", str(ROOT / "dist")))
# The x87 control word the host runs the modules with ("single zero
# unmasked"...): the whole suite holds under every one of them.
HOST_FPU = os.environ.get("WEXA_FPU", "")
# The small modules that each break one rule, built beside the bench.
CONTRACT_FIXTURES = Path(BENCH).resolve().parents[1] / "tests" / "contract" / "fixtures"
# Gauges of another pack as ordinary compilers build them (a TLS directory
# and the C runtime's imports, or an import of KERNEL32.dll).
OTHER_PACK_FIXTURES = Path(BENCH).resolve().parent / "tests" / "fixtures"
# The gauge that asks the host for the most: a 1024 x 1024 background.
LARGEST_GAUGE = Path(BENCH).resolve().parents[1] / "tests" / "host_limits" / "fixtures" / "limits_gauge.gau"

# The gauges, from the gauge table (facts/gauges.ini): every list of them in
# the tests is this one, or the ones of a kind.
GAUGES = {g.module: g for g in gauge_table.gauges()}
ALL_GAUGES = list(GAUGES)
LAMPS = [m for m, g in GAUGES.items() if g.kind == "pressure_lamp"]


def the_one(kind):
    """The one module of a kind, for the tests of that kind's behaviour."""
    found = [m for m, g in GAUGES.items() if g.kind == kind]
    if len(found) != 1:
        raise gauge_table.TableError(f"facts/gauges.ini has {len(found)} gauges of kind {kind}, where these tests "
                                     f"take one: {found}")
    return found[0]


# The gauges the tests name: two lamps (the tests of several lamps at once
# take these), the knob and the switch.
FUEL = gauge_table.gauge("Wexa_Warn_Fuel_Press").module
OIL = gauge_table.gauge("Wexa_Warn_Oil").module
PROP = the_one("prop_control")
SWITCH = the_one("boost_pump_switch")


def var(gauge, name=None):
    """The number of a variable the gauge reads (its only one, or by name)."""
    reads = GAUGES[gauge].reads
    if name is None:
        assert len(reads) == 1, f"{gauge} reads {len(reads)} variables; name one"
        return reads[0].number
    return next(v.number for v in reads if v.name == name)


def module(name, folder=None):
    """The built module `name` (from `folder` instead of the dist folder if given)."""
    return str((Path(folder) if folder else DIST) / f"{name}.gau")


class BenchError(Exception):
    pass


def run(name, script, *options, check=True, folder=None):
    """Runs `script` (a string of steps) on module `name` (from `folder` if
    given); returns the trace as a list of dicts.  A non-zero exit raises
    BenchError unless check is False, in which case (trace, returncode,
    stderr) comes back."""
    if HOST_FPU:
        options = ("--fpu", HOST_FPU, *options)
    proc = subprocess.run([BENCH, "run", module(name, folder), "-", *options], input=script,
                          capture_output=True, text=True, timeout=60)
    trace = [json.loads(line) for line in proc.stdout.splitlines() if line.strip()]
    if not check:
        return trace, proc.returncode, proc.stderr
    if proc.returncode != 0:
        raise BenchError(f"bench exited {proc.returncode}: {proc.stderr.strip()}\n"
                         f"script:\n{script}")
    return trace


def after_step(trace, n):
    """The trace lines of the n-th step of the script (counted from 0)."""
    starts = [i for i, t in enumerate(trace) if "step" in t]
    end = starts[n + 1] if n + 1 < len(starts) else len(trace)
    return trace[starts[n] + 1:end]


def steps(trace):
    """The trace cut into [step, lines...] groups, one per script step."""
    groups = []
    for t in trace:
        if "step" in t:
            groups.append([t])
        elif groups:
            groups[-1].append(t)
    return groups


def calls(lines, *names):
    """Service and library calls among `lines`, as dicts, optionally only those named."""
    return [t for t in lines if "call" in t and (not names or t["call"] in names)]


def call_names(lines, callbacks=False):
    """Names of the host service and library calls among `lines`; value
    callbacks (calls from the host into the module) only if asked for."""
    return [t["call"] for t in lines
            if "call" in t and (callbacks or t["call"] != "value_callback")]


def events(lines):
    return [(t["event"], t["value"]) for t in calls(lines, "trigger_key_event")]


def flags_of(trace):
    """The image flags reported by every `flags` step, in order."""
    return [t["flags"] for t in trace if list(t) == ["flags"]]


def value(v):
    """A float from the trace (non-finite values come as strings)."""
    return float(v) if isinstance(v, str) else v


def same_float(a, b):
    a, b = value(a), value(b)
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1, a) == math.copysign(1, b)


def unfilter(raw, w, h, bpp):
    """Rows of RGBA tuples (alpha 255 where the image has none) from the
    zlib-inflated, filtered image data of an 8-bit RGB or RGBA PNG."""
    stride = w * bpp
    assert len(raw) == h * (stride + 1), f"{len(raw)} bytes of image data for {w} x {h}"
    rows, previous = [], bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        assert kind <= 4, f"row {y}: filter {kind}"
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xff
            elif kind == 2:
                line[i] = (line[i] + b) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        rows.append([tuple(line[x * bpp:x * bpp + bpp]) + ((255,) if bpp == 3 else ()) for x in range(w)])
        previous = line
    return rows


def under_memory_limit(limit, args, **options):
    """`args` run with the address space limited to `limit` bytes."""
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run(args, preexec_fn=limited, capture_output=True, timeout=300, **options)


def smallest_memory_limit(args, **options):
    """The smallest address-space limit (to 32 MiB, at most 8 GiB) under which
    `args` runs through, or None: the emulator alone reserves about 1 GiB,
    and a sanitizer's bench reserves terabytes."""
    step, low, high = 32 << 20, 256 << 20, 8 << 30
    unlimited = subprocess.run(args, capture_output=True, timeout=300, **options)
    assert unlimited.returncode == 0, f"{args} fails without a limit: {unlimited.stderr[-500:]!r}"
    if under_memory_limit(high, args, **options).returncode != 0:
        return None
    while high - low > step:
        middle = (low + high) // 2
        if under_memory_limit(middle, args, **options).returncode == 0:
            high = middle
        else:
            low = middle
    return high
