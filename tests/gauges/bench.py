"""Runs the gauge bench on a built module and reads its trace."""
import atexit
import io
import json
import math
import os
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import PIL.Image

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py: the gauge table's reader)
BENCH = os.environ.get("GAUGEBENCH", str(ROOT / "build" / "bench" / "gaugebench"))
DIST = Path(os.environ.get("WEXA_DIST", str(ROOT / "dist")))
# Every x87 control word a host may leave: precision, rounding, and the
# exceptions masked or not.
FPU_SETTINGS = [f"{p} {r} {e}"
                for p in ("single", "double", "extended")
                for r in ("nearest", "down", "up", "zero")
                for e in ("masked", "unmasked")]
USUAL_FPU = "double nearest masked"
# The x87 control word the host runs the modules with ("single zero
# unmasked"...), or "every": each run then runs under all of FPU_SETTINGS
# and must do under each exactly what it does under the usual one.
HOST_FPU = os.environ.get("WEXA_FPU", "")
EVERY_FPU = HOST_FPU == "every"
# The build folder whose cross build made the fixture modules: the bench's
# own, or where ctest says (a sanitizer build takes them from an ordinary one).
CROSS_BUILD = Path(os.environ.get("WEXA_CROSS_BUILD", Path(BENCH).resolve().parents[1]))
# The small modules that each break one rule.
CONTRACT_FIXTURES = CROSS_BUILD / "tests" / "contract" / "fixtures"
# Gauges of another pack as ordinary compilers build them (a TLS directory
# and the C runtime's imports, or an import of KERNEL32.dll).
OTHER_PACK_FIXTURES = CROSS_BUILD / "bench" / "tests" / "fixtures"
# The gauge that asks the host for the most: a 1024 x 1024 background.
LARGEST_GAUGE = CROSS_BUILD / "tests" / "host_limits" / "fixtures" / "limits_gauge.gau"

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


class BatchBench:
    """One `gaugebench run --batch -` process that runs every script of the
    session, each in a bench of its own, as a process of its own would: a
    process start costs far more than most scripts.  A run's script and
    trace go through files; its messages name the script "-", as when the
    script is piped to `gaugebench run MODULE -`."""

    TIMEOUT = 60  # seconds for one run

    def __init__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="gaugebench-runs-"))
        self.log = self.folder / "stderr.txt"
        self.proc = None
        self.runs = 0

    def start(self):
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen([BENCH, "run", "--batch", "-"], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=log)
        self.pending = b""

    def said(self):
        """What the process wrote on its own standard error (a sanitizer's report)."""
        return self.log.read_text(errors="replace").strip() if self.log.exists() else ""

    def answer(self, deadline):
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                self.stop(kill=True)
                raise BenchError(f"the bench did not finish a run within {self.TIMEOUT} s")
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                code = self.proc.wait()
                said = self.said()
                self.proc = None
                raise BenchError(f"the bench process ended (exit {code}) in the middle of a run: {said}")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def run_many(self, runs):
        """runs: [(module path, script text, options)] -> [(trace text, exit code, stderr)]."""
        if self.proc is None:
            self.start()
        lines = []
        for n, (module_path, script, options) in enumerate(runs):
            script_file = self.folder / f"script-{n}.txt"
            script_file.write_text(script)
            trace_file = self.folder / f"trace-{n}.jsonl"
            words = [str(module_path), str(script_file), "--trace", str(trace_file), *map(str, options)]
            for w in words:
                assert "\n" not in w and '"' not in w, f"a word the batch list cannot hold: {w!r}"
            lines.append(" ".join(f'"{w}"' for w in words) + "\n")
        try:
            self.proc.stdin.write("".join(lines).encode())
            self.proc.stdin.flush()
        except BrokenPipeError:
            code = self.proc.wait()
            self.proc = None
            raise BenchError(f"the bench process had ended (exit {code}) between runs: {self.said()}")
        deadline = time.monotonic() + self.TIMEOUT * len(runs)
        results = []
        for n in range(len(runs)):
            answer = self.answer(deadline)
            stderr = answer.get("stderr", "")
            stderr = stderr.replace(f"{self.folder / f'script-{n}.txt'}:", "-:")
            trace = (self.folder / f"trace-{n}.jsonl").read_text()
            results.append((trace, answer["exit"], stderr + "\n" if stderr else ""))
        self.runs += len(runs)
        return results

    def stop(self, kill=False):
        """Ends the process; returns a sentence if it ended badly, else ""."""
        if self.proc is None:
            return ""
        if kill:
            self.proc.kill()
        self.proc.stdin.close()
        code = self.proc.wait()
        self.proc = None
        said = self.said()
        if not kill and (code != 0 and code != 1 or said):
            return f"the bench process of {self.runs} runs ended with exit {code}: {said}"
        return ""


_batch = None


def batch():
    global _batch
    if _batch is None:
        _batch = BatchBench()
        atexit.register(lambda: shutil.rmtree(_batch.folder, ignore_errors=True))
    return _batch


def end_batch():
    """Ends the session's bench process: "" if it ended well, else what went wrong."""
    return batch().stop() if _batch is not None else ""


FOLDER_OPTIONS = ("--png-dir", "--sound-out")


def written_files(trace_text):
    """The files a trace says its run wrote (pictures, animations, sounds)."""
    files = []
    for line in trace_text.splitlines():
        t = json.loads(line)
        files += [t[k] for k in ("png", "frame", "file") if isinstance(t.get(k), str)]
    return files


def under_every_control_word(module_path, script, options):
    """Runs the script under each of FPU_SETTINGS in one go; every one
    must give what the usual one gives: the same trace, exit code and
    messages, and the same bytes in every file written.  Returns the usual
    one's run.  Runs other than the usual one write their files to folders
    of their own."""
    runs, renamed = [], []
    for setting in FPU_SETTINGS:
        opts, names = list(options), {}
        if setting != USUAL_FPU:
            for i, word in enumerate(opts[:-1]):
                if word in FOLDER_OPTIONS:
                    names[opts[i + 1]] = opts[i + 1] = tempfile.mkdtemp(prefix="fpu-")
        runs.append((module_path, script, ["--fpu", setting, *opts]))
        renamed.append(names)
    results = batch().run_many(runs)
    usual = results[FPU_SETTINGS.index(USUAL_FPU)]
    try:
        for setting, names, (trace, code, stderr) in zip(FPU_SETTINGS, renamed, results):
            for given, own in names.items():
                trace, stderr = trace.replace(own, given), stderr.replace(own, given)
            where = f"under fpu {setting}, against {USUAL_FPU}"
            assert (code, stderr) == usual[1:], f"{where}: exit {code}, {stderr!r} against exit {usual[1]}, {usual[2]!r}"
            got, want = trace.splitlines(), usual[0].splitlines()
            for n, (g, w) in enumerate(zip(got, want), 1):
                assert g == w, f"{where}: trace line {n}: {g} against {w}"
            assert len(got) == len(want), f"{where}: {len(got)} trace lines against {len(want)}"
            for path in written_files(trace):
                own = path
                for given, folder in names.items():
                    own = own.replace(given, folder)
                if own != path:
                    assert Path(own).read_bytes() == Path(path).read_bytes(), f"{where}: {Path(path).name} differs"
    finally:
        for names in renamed:
            for folder in names.values():
                shutil.rmtree(folder, ignore_errors=True)
    return usual


def run_text(path, script, *options):
    """Runs `script` (a string of steps) on the module file at `path`;
    returns (trace text, exit code, stderr)."""
    if EVERY_FPU:
        return under_every_control_word(path, script, options)
    if HOST_FPU:
        options = ("--fpu", HOST_FPU, *options)
    return batch().run_many([(path, script, options)])[0]


def run(name, script, *options, check=True, folder=None):
    """Runs `script` (a string of steps) on module `name` (from `folder` if
    given); returns the trace as a list of dicts.  A non-zero exit raises
    BenchError unless check is False, in which case (trace, returncode,
    stderr) comes back."""
    text, code, stderr = run_text(module(name, folder), script, *options)
    trace = [json.loads(line) for line in text.splitlines() if line.strip()]
    if not check:
        return trace, code, stderr
    if code != 0:
        raise BenchError(f"bench exited {code}: {stderr.strip()}\n"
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
    zlib-inflated, filtered image data of an 8-bit RGB or RGBA PNG.  The
    rows' filters are undone by Pillow, the data put back in a PNG of its
    own (a contact sheet has some ten million bytes: Python's own loop took
    8 of the drawing tests' 16 seconds)."""
    stride = w * bpp
    assert len(raw) == h * (stride + 1), f"{len(raw)} bytes of image data for {w} x {h}"
    for y in range(h):
        assert raw[y * (stride + 1)] <= 4, f"row {y}: filter {raw[y * (stride + 1)]}"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", w, h, 8, 6 if bpp == 4 else 2, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 1))
           + chunk(b"IEND", b""))
    with PIL.Image.open(io.BytesIO(png)) as image:
        data = image.convert("RGBA").tobytes()
    channels = iter(data)
    pixels = list(zip(channels, channels, channels, channels))
    return [pixels[y * w:(y + 1) * w] for y in range(h)]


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
