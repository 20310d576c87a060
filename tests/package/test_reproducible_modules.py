"""The modules' bytes are reproducible: two cross builds from clean, in
folders of different names, give identical .gau files, and the same bytes as
dist/ (so the package's SHA256SUMS can be checked against a build of one's
own)."""
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ.get("WEXA_DIST", ROOT / "dist"))
sys.path.insert(0, str(ROOT / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py)

GAUGES = sorted(g.module for g in gauge_table.gauges())


def cross_build(work, name):
    """Configures and builds the modules as the top-level build's external
    project does, into work/name-build, with the modules in work/name-dist."""
    build, dist = work / f"{name}-build", work / f"{name}-dist"
    for step in (["cmake", "-S", str(ROOT), "-B", str(build),
                  f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'i686-w64-mingw32.cmake'}",
                  "-DCMAKE_BUILD_TYPE=Release", f"-DWEXA_DIST_DIR={dist}"],
                 # the four modules only: gaugecheck.exe and the mutants are not compared
                 ["cmake", "--build", str(build), "-j3", "--target", *GAUGES]):
        proc = subprocess.run(step, capture_output=True, text=True, timeout=600)
        assert proc.returncode == 0, f"{' '.join(step)} failed:\n{proc.stdout[-2000:]}\n{proc.stderr[-2000:]}"
    return dist


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first difference at offset 0x{i:x}: {x:#04x} against {y:#04x}"
    return f"sizes {len(a)} and {len(b)}"


def test_two_clean_builds_give_identical_modules(tmp_path):
    first = cross_build(tmp_path, "first")
    second = cross_build(tmp_path, "second-with-a-longer-name")
    assert sorted(p.name for p in first.glob("*.gau")) == [g + ".gau" for g in GAUGES]
    failures = []
    for gauge in GAUGES:
        a = (first / f"{gauge}.gau").read_bytes()
        for other, where in ((second, "the second build"), (DIST, str(DIST))):
            b = (other / f"{gauge}.gau").read_bytes()
            if a != b:
                failures.append(f"{gauge}.gau: the first build and {where} differ, {first_difference(a, b)}")
    assert not failures, "\n".join(failures)
