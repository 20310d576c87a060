"""The add-on archive: scripts/package.sh run on a copy of the built modules,
the archive unpacked and checked against the dist folder it came from (every
file present with the same bytes, the sums right, the readme saying what it
must), the sample panel's layout, and the same bytes from a second run."""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile
from pathlib import Path

import pefile
import pytest

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ.get("WEXA_DIST", ROOT / "dist"))
BENCH = os.environ.get("GAUGEBENCH", str(ROOT / "build" / "bench" / "gaugebench"))
VERSION = (ROOT / "VERSION").read_text().strip()
GAUGES = ["Wexa_Prop_Control", "Wexa_Switch_Boost_Pump", "Wexa_Warn_Fuel_Press", "Wexa_Warn_Oil"]

sys.path.insert(0, str(ROOT / "packaging"))
import make_package  # noqa: E402


def package(where):
    """A dist folder holding a copy of the built modules, packaged."""
    where.mkdir()
    for gauge in GAUGES:
        shutil.copy(DIST / f"{gauge}.gau", where)
    proc = subprocess.run(["bash", str(ROOT / "scripts" / "package.sh"), str(where)], capture_output=True,
                          text=True, timeout=300, env={**os.environ, "GAUGEBENCH": BENCH})
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-2000:]
    return where


@pytest.fixture(scope="module")
def dist(tmp_path_factory):
    return package(tmp_path_factory.mktemp("package") / "dist")


@pytest.fixture(scope="module")
def archive(dist):
    path = dist / f"Wexa_Gauges-{VERSION}.zip"
    assert path.is_file(), sorted(p.name for p in dist.iterdir())
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        yield z


def test_entries_in_fixed_order_with_one_timestamp(archive):
    infos = archive.infolist()
    names = [i.filename for i in infos]
    folders = ["Gauges/", "Panel/", "previews/"]
    files = [n for n in names if not n.endswith("/")]
    assert names[:3] == folders and files[:2] == ["readme.txt", "SHA256SUMS"], names
    for folder in folders:
        inside = [n for n in files if n.startswith(folder)]
        assert inside == sorted(inside) and inside, (folder, inside)
    assert all(n in ("readme.txt", "SHA256SUMS") or n.split("/")[0] + "/" in folders for n in names), names
    assert len({i.date_time for i in infos}) == 1, {i.filename: i.date_time for i in infos}


@pytest.mark.parametrize("folder, source, pattern", [
    ("Gauges/", DIST, "*.gau"),             # the modules as built
    ("Gauges/", None, "*.gau"),             # ... and as the packaged dist holds them
    ("Panel/", ROOT / "resources" / "panel", "*"),
    ("Panel/", None, "panel/*"),
    ("previews/", None, "previews/*.png"),
])
def test_every_file_present_with_its_bytes(archive, dist, folder, source, pattern):
    source = source or dist
    expected = {p.name: p.read_bytes() for p in source.glob(pattern) if p.is_file()}
    got = {n[len(folder):]: archive.read(n) for n in archive.namelist() if n.startswith(folder) and n != folder}
    assert sorted(got) == sorted(expected), f"{folder} against {source}/{pattern}"
    differ = [name for name in expected if got[name] != expected[name]]
    assert not differ, f"{folder}: these differ from {source}: {differ}"


def test_sums_cover_every_other_file_and_are_right(archive):
    text = archive.read("SHA256SUMS").decode("ascii")
    sums = {}
    for number, line in enumerate(text.splitlines(), 1):
        m = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        assert m, f"SHA256SUMS line {number}: {line!r}"
        sums[m.group(2)] = m.group(1)
    files = [n for n in archive.namelist() if not n.endswith("/") and n != "SHA256SUMS"]
    assert sorted(sums) == sorted(files)
    wrong = [n for n in files if hashlib.sha256(archive.read(n)).hexdigest() != sums[n]]
    assert not wrong, f"wrong sums: {wrong}"


def cpu_features(modules):
    """What an independent look at the disassembly finds beyond a P5."""
    found = set()
    for module in modules:
        text = subprocess.run(["i686-w64-mingw32-objdump", "-d", str(module)], capture_output=True, text=True,
                              check=True).stdout
        if "%xmm" in text:
            found.add("SSE")
        if re.search(r"%mm\d", text):
            found.add("MMX")
        if re.search(r"\s(cmov|fcmov|fcomi|fucomi)", text):
            found.add("P6")
    return found


def test_readme_says_what_it_must(archive, dist):
    raw = archive.read("readme.txt")
    assert b"\n" not in raw.replace(b"\r\n", b""), "readme.txt has a line end that is not CRLF"
    text = raw.decode("ascii")
    cfg = archive.read("Panel/panel.cfg").decode("cp1252")
    gauge_lines = [l for l in cfg.splitlines() if l.startswith("gauge")]
    must = [("version", f"Wexa gauge pack {VERSION}"), ("sound library", "FSSound.dll"),
            ("installation", "Gauges folder"), ("oldest Windows", "Windows 95"),
            ("simulators", "Flight Simulator 2000 or 2002")]
    must += [(f"module {g}", f"{g}.gau") for g in GAUGES]
    must += [(f"variable {v}", f"variable {v}") for v in (425, 562, 129, 704, 367)]
    must += [(f"event {e}", f"event {e}") for e in (65923, 66339)]
    must += [(f"panel.cfg line {l}", l) for l in gauge_lines]
    missing = [f"{what} ({said!r})" for what, said in must if said not in text]
    assert not missing, "readme.txt does not mention: " + ", ".join(missing)
    assert len(gauge_lines) == 4
    # The CPU it names is the one the modules' instructions need.
    cpu = text[text.index("CPU:"):text.index("Checking the files")]
    if cpu_features(sorted(dist.glob("*.gau"))):
        assert "Pentium (P5)" not in cpu, cpu
    else:
        assert "any Pentium (P5) or later" in cpu and "they need no MMX, SSE, SSE2 or CMOV" in " ".join(cpu.split()), cpu


def bmp_size(data):
    assert data[:2] == b"BM"
    return struct.unpack_from("<ii", data, 18)


def natural_size(gauge):
    """Width and height of the gauge's background bitmap (0x1000)."""
    pe = pefile.PE(str(DIST / f"{gauge}.gau"))
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id == 2:
            for rid in rtype.directory.entries:
                if rid.id == 0x1000:
                    entry = rid.directory.entries[0].data.struct
                    return struct.unpack_from("<ii", pe.get_data(entry.OffsetToData, entry.Size), 4)
    raise AssertionError(f"{gauge} has no bitmap 0x1000")


def test_sample_panel_lays_the_gauges_out_at_natural_size_without_overlap(archive):
    raw = archive.read("Panel/panel.cfg")
    assert b"\n" not in raw.replace(b"\r\n", b""), "panel.cfg has a line end that is not CRLF"
    section, keys, titles = None, {}, {}
    for line in raw.decode("cp1252").splitlines():
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        if line.startswith("["):
            section = line.strip("[]").lower()
            continue
        key, value = (s.strip() for s in line.split("=", 1))
        (titles if section == "window titles" else keys)[key.lower()] = value
    assert titles == {"window00": "Wexa Engine Panel"}
    assert {"file", "size_mm", "position", "visible", "ident"} <= set(keys), keys
    width, height = bmp_size(archive.read("Panel/" + keys["file"]))
    assert [int(v) for v in keys["size_mm"].split(",")] == [width, height], "size_mm is the background's own size"
    boxes = []
    for number in range(4):
        parts = [p.strip() for p in keys[f"gauge0{number}"].split(",")]
        module, gauge = parts[0].split("!")
        assert module == gauge and gauge in GAUGES, parts
        x, y, w = (int(p) for p in parts[1:])
        nw, nh = natural_size(gauge)
        assert w == nw, f"{gauge} is given width {w}, its natural width is {nw}"
        assert 8 <= x and x + nw <= width - 8 and 8 <= y and y + nh <= height - 8, f"{gauge} at {x},{y} leaves the window"
        boxes.append((gauge, x, y, x + nw, y + nh))
    assert sorted(b[0] for b in boxes) == GAUGES
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            assert a[3] <= b[1] or b[3] <= a[1] or a[4] <= b[2] or b[4] <= a[2], f"{a[0]} overlaps {b[0]}"


def test_a_second_run_gives_the_same_bytes(dist, tmp_path):
    again = package(tmp_path / "dist")
    name = f"Wexa_Gauges-{VERSION}.zip"
    assert (again / name).read_bytes() == (dist / name).read_bytes()


@pytest.mark.parametrize("instruction, features, cpu", [
    ("fdivp %st,%st(1)", {}, "any Pentium (P5) or later"),
    ("cmovne %eax,%ebx", {"P6"}, "a Pentium Pro (CMOV, FCOMI) or later"),
    ("fcomi %st(1),%st", {"P6"}, "a Pentium Pro (CMOV, FCOMI) or later"),
    ("nopl 0x0(%eax)", {"P6"}, "a Pentium Pro (CMOV, FCOMI) or later"),
    ("paddb %mm1,%mm0", {"MMX"}, "a Pentium MMX or later"),
    ("addps %xmm1,%xmm0", {"SSE"}, "a Pentium III or Athlon XP (SSE) or later"),
    ("comisd %xmm1,%xmm0", {"SSE2"}, "a Pentium 4 or Athlon 64 (SSE2) or later"),
    ("pxor %xmm1,%xmm0", {"SSE2"}, "a Pentium 4 or Athlon 64 (SSE2) or later"),
    ("fisttpl (%eax)", {"SSE3"}, "a Pentium 4 or Athlon 64 (SSE3) or later"),
])
def test_cpu_line_names_the_oldest_cpu_for_the_instructions(tmp_path, instruction, features, cpu):
    source, obj = tmp_path / "f.s", tmp_path / "f.o"
    source.write_text(f".text\nf:\n    fld1\n    {instruction}\n    ret\n")
    subprocess.run(["i686-w64-mingw32-as", "--32", "-o", str(obj), str(source)], check=True)
    assert set(make_package.features(obj)) == set(features), instruction
    assert make_package.cpu_line([obj]).startswith(cpu), make_package.cpu_line([obj])
