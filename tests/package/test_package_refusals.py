"""What scripts/package.sh refuses before it removes anything: a DIST that
is the checkout or lies inside its sources, a DIST whose panel/, previews/
or archive it did not make, and module names Windows cannot give a file or
takes for one file.  Each row runs the script of a copy of the checkout (a
git repository of its own, so that a refusal that failed would spoil only
the copy) on a DIST made for the row; the last line on standard error is
the sentence, and every file of the copy and of DIST is still there."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ.get("WEXA_DIST", ROOT / "dist"))
BENCH = os.environ.get("GAUGEBENCH", str(ROOT / "build" / "bench" / "gaugebench"))
sys.path.insert(0, str(ROOT / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py)

GAUGES = [g.module for g in gauge_table.gauges()]
# What package.sh reads of the checkout (the readme's facts of the gauges
# from the gauge table).
SOURCES = ["VERSION", "LICENSE", "scripts/package.sh", "resources/panel", "previews", "packaging", "facts"]


def checkout(where):
    """A copy of the files package.sh reads, committed to a repository."""
    for name in SOURCES:
        source = ROOT / name
        if source.is_dir():
            shutil.copytree(source, where / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            (where / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source, where / name)
    git = ["git", "-C", str(where), "-c", "user.name=t", "-c", "user.email=t@t"]
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "copy"]):
        subprocess.run(git + args, check=True, capture_output=True)
    return where


def dist_with(where, *names):
    """A dist folder holding the built modules, the tool, and a module copied
    under each of `names`."""
    where.mkdir(parents=True, exist_ok=True)
    for gauge in GAUGES:
        shutil.copy(DIST / f"{gauge}.gau", where)
    shutil.copy(DIST / "gaugecheck.exe", where)
    for name in names:
        shutil.copy(DIST / "Wexa_Warn_Oil.gau", where / name)
    return where


def put(path, text="mine\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def files_under(folder):
    return sorted((str(p.relative_to(folder)), p.read_bytes()) for p in folder.rglob("*")
                  if p.is_file() and ".git" not in p.parts)


# (row, how to make DIST from the checkout CO and a folder T, the sentence after "package.sh: ")
ROWS = [
    ("DIST is the checkout", lambda co, t: co,
     "DIST {d} is the checkout itself; packaging replaces DIST/panel and DIST/previews, so DIST must be a folder of "
     "its own (dist/ by default)"),
    ("DIST is a source folder", lambda co, t: co / "resources",
     "DIST {d} lies inside the sources (resources/ is part of the checkout); packaging replaces DIST/panel and "
     "DIST/previews, so DIST must be a folder of its own (dist/ by default)"),
    ("DIST inside a source folder", lambda co, t: co / "previews" / "out",
     "DIST {d} lies inside the sources (previews/ is part of the checkout); packaging replaces DIST/panel and "
     "DIST/previews, so DIST must be a folder of its own (dist/ by default)"),
    ("a panel of someone else's in DIST", lambda co, t: (put(t / "d" / "panel" / "panel.cfg"), dist_with(t / "d"))[1],
     "{d}/panel/panel.cfg was not made by package.sh (it is not listed in {d}/.package-made); packaging replaces "
     "DIST/panel, DIST/previews and the archive, so move it away or name another DIST"),
    ("an archive not made here", lambda co, t: (put(t / "d" / "Wexa_Gauges-0.9.zip"), dist_with(t / "d"))[1],
     "{d}/Wexa_Gauges-0.9.zip was not made by package.sh (it is not listed in {d}/.package-made); packaging "
     "replaces DIST/panel, DIST/previews and the archive, so move it away or name another DIST"),
    ("a file not listed beside ones that are",
     lambda co, t: (put(t / "d" / ".package-made", "previews/a.png\n"), put(t / "d" / "previews" / "a.png"),
                    put(t / "d" / "previews" / "b.png"), dist_with(t / "d"))[-1],
     "{d}/previews/b.png was not made by package.sh (it is not listed in {d}/.package-made); packaging replaces "
     "DIST/panel, DIST/previews and the archive, so move it away or name another DIST"),
    ("CON.gau", lambda co, t: dist_with(t / "d", "CON.gau"),
     "{d}/CON.gau: CON is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any "
     "extension), so no file can have that name"),
    ("nul.gau", lambda co, t: dist_with(t / "d", "nul.gau"),
     "{d}/nul.gau: nul is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any "
     "extension), so no file can have that name"),
    ("com1.x.gau", lambda co, t: dist_with(t / "d", "com1.x.gau"),
     "{d}/com1.x.gau: com1 is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, with any "
     "extension), so no file can have that name"),
    ("two names equal but for case", lambda co, t: dist_with(t / "d", "wexa_warn_oil.gau"),
     "{d}/wexa_warn_oil.gau and {d}/Wexa_Warn_Oil.gau differ only in letter case, which Windows takes for one file"),
]


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_refused_before_anything_is_removed(tmp_path, row):
    name, make, sentence = row
    co = checkout(tmp_path / "co")
    dist = make(co, tmp_path)
    before = files_under(co), files_under(dist) if dist.exists() else []
    proc = subprocess.run(["bash", str(co / "scripts" / "package.sh"), str(dist)], capture_output=True, text=True,
                          timeout=300, env={**os.environ, "GAUGEBENCH": BENCH})
    last = proc.stderr.splitlines()[-1:]
    assert (proc.returncode, last) == (1, ["package.sh: " + sentence.format(d=dist)]), f"{name}: {proc.stderr[-2000:]}"
    after = files_under(co), files_under(dist) if dist.exists() else []
    assert after == before, f"{name}: files were removed or changed"


def test_a_second_run_replaces_what_the_first_made(tmp_path):
    """What a run made, finished or not, it lists, and the next run replaces."""
    co = checkout(tmp_path / "co")
    dist = dist_with(tmp_path / "d")
    env = {**os.environ, "GAUGEBENCH": BENCH}
    for run in range(2):
        proc = subprocess.run(["bash", str(co / "scripts" / "package.sh"), str(dist)], capture_output=True,
                              text=True, timeout=300, env=env)
        assert proc.returncode == 0, f"run {run}: {proc.stderr[-2000:]}"
    made = (dist / ".package-made").read_text().splitlines()
    assert "panel/panel.cfg" in made and "previews/contact-sheet.png" in made and any(
        m.startswith("Wexa_Gauges-") for m in made), made
    # A run stopped part way (no bench) still lists what it made.
    proc = subprocess.run(["bash", str(co / "scripts" / "package.sh"), str(dist)], capture_output=True, text=True,
                          timeout=300, env={**env, "GAUGEBENCH": str(tmp_path / "no-bench")})
    assert proc.returncode != 0
    assert (dist / ".package-made").read_text().splitlines() == ["panel/Wexa_Panel.bmp", "panel/panel.cfg"]
    proc = subprocess.run(["bash", str(co / "scripts" / "package.sh"), str(dist)], capture_output=True, text=True,
                          timeout=300, env=env)
    assert proc.returncode == 0, proc.stderr[-2000:]


def test_the_checkouts_own_dist_is_the_builds_until_it_has_a_list(tmp_path):
    """dist/ of the checkout, packaged before runs listed what they made, is
    replaced once; from then on its list rules there as anywhere."""
    co = checkout(tmp_path / "co")
    dist = dist_with(co / "dist")
    put(dist / "panel" / "from-an-older-run.cfg")
    env = {**os.environ, "GAUGEBENCH": BENCH}
    proc = subprocess.run(["bash", str(co / "scripts" / "package.sh")], capture_output=True, text=True, timeout=300,
                          env=env)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert not (dist / "panel" / "from-an-older-run.cfg").exists()
    put(dist / "panel" / "mine.cfg")
    proc = subprocess.run(["bash", str(co / "scripts" / "package.sh")], capture_output=True, text=True, timeout=300,
                          env=env)
    assert (proc.returncode, proc.stderr.splitlines()[-1:]) == (1, [
        f"package.sh: {dist}/panel/mine.cfg was not made by package.sh (it is not listed in {dist}/.package-made); "
        "packaging replaces DIST/panel, DIST/previews and the archive, so move it away or name another DIST"])
