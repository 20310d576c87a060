"""Two hosts, one answer: every script under examples/ and previews/ run by
the bench and by gaugecheck.exe on the second host, and the traces compared
line by line, leaving out only what must differ: addresses (compared as
module offsets where they fall in the module, as "host" where they are the
host's own records) and the steps that only draw (png, frame, light)."""
import json
import re
import subprocess
from pathlib import Path

import pefile
import pytest

from bench import BENCH, module, steps
from second_host import ROOT, Job, result

SCRIPTS = sorted((ROOT / "examples").glob("*.txt")) + sorted((ROOT / "previews").glob("*.txt"))
DRAWING_STEPS = {"png", "frame", "light"}
ADDRESS = re.compile(r"^0x[0-9a-f]{8}$")


def job_name(script):
    return f"two-hosts-{script.parent.name}-{script.stem}"


def jobs():
    return [Job(job_name(s), ["run", Path(module(s.stem)), s, "--relative"]) for s in SCRIPTS]


def comparable(trace, base, size):
    """The trace with drawing steps left out and every address replaced:
    "module+0x..." inside the module's image (base None: the trace is
    already module-relative, as gaugecheck's --relative writes it), "host"
    elsewhere."""
    def address(text):
        a = int(text, 16)
        offset = a if base is None else a - base
        return f"module+{offset:#x}" if 0 <= offset < size else "host"

    def walk(value):
        if isinstance(value, dict):
            return {k: walk(v) for k, v in value.items()}
        if isinstance(value, list):
            return [walk(v) for v in value]
        if isinstance(value, str) and ADDRESS.match(value):
            return address(value)
        return value

    kept = []
    groups = steps(trace)
    before = trace[:len(trace) - sum(len(g) for g in groups)]  # the load's own lines
    for group in [before] + groups:
        if group and "step" in group[0] and group[0]["step"] in DRAWING_STEPS:
            continue
        kept += [json.dumps(walk(line)) for line in group]
    return kept


def bench_trace(path, script, base, png_dir):
    proc = subprocess.run([BENCH, "run", str(path), str(script), "--base", f"{base:#x}", "--png-dir", str(png_dir)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, f"bench on {script.name}: {proc.stderr.strip()}"
    return [json.loads(l) for l in proc.stdout.splitlines() if l.strip()]


def first_differences(a, b, n=5):
    out = []
    for i in range(max(len(a), len(b))):
        x = a[i] if i < len(a) else "(no line)"
        y = b[i] if i < len(b) else "(no line)"
        if x != y:
            out.append(f"line {i + 1}: bench {x} / gaugecheck {y}")
            if len(out) == n:
                break
    return out


@pytest.mark.parametrize("script", SCRIPTS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_both_hosts_write_the_same_trace(script, tmp_path):
    path = Path(module(script.stem))
    header = pefile.PE(str(path), fast_load=True).OPTIONAL_HEADER
    size, bench_base = header.SizeOfImage, header.ImageBase
    bench = bench_trace(path, script, bench_base, tmp_path)
    got = result(job_name(script))
    assert got.returncode == 0, f"gaugecheck.exe on {script.name} exited {got.returncode}: {got.stderr.strip()}"
    second = [json.loads(l) for l in got.stdout.splitlines() if l.strip()]
    ours, theirs = comparable(bench, bench_base, size), comparable(second, None, size)
    wrong = first_differences(ours, theirs)
    assert not wrong, f"{script.relative_to(ROOT)}: the hosts' traces differ ({len(ours)} and {len(theirs)} " \
                      f"lines):\n" + "\n".join(wrong)
