"""The add-on archive: scripts/package.sh run on a copy of the built modules,
the archive unpacked and checked against the dist folder it came from (every
file present with the same bytes, all under one folder, none twice, the sums
right, the licence, the readme saying what it must), its size, the pictures
it names for both lamps against each lamp's own drawing, the sample panel's
layout, and the same bytes from a second run."""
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
sys.path.insert(0, str(ROOT / "facts"))
import gauge_table  # noqa: E402  (facts/gauge_table.py)

# The modules in the archive: every gauge of the table; and the gauges the
# sample panel shows, where the table puts them.
GAUGES = sorted(g.module for g in gauge_table.gauges())
ON_SAMPLE_PANEL = {g.module: g.sample_panel for g in gauge_table.gauges() if g.sample_panel}
TOP = f"Wexa_Gauges-{VERSION}/"  # the one folder everything lies in
LICENSE = ROOT / "LICENSE"
# Half the archive's size when it held every picture, duplicates included
# (1,792,856 bytes, `bash scripts/build.sh` before the pictures were cut).
MOST_BYTES = 896428

sys.path.insert(0, str(ROOT / "packaging"))
import make_package  # noqa: E402


def package(where):
    """A dist folder holding a copy of the built modules, packaged."""
    where.mkdir()
    for gauge in GAUGES:
        shutil.copy(DIST / f"{gauge}.gau", where)
    shutil.copy(DIST / "gaugecheck.exe", where)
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
    assert all(n.startswith(TOP) for n in names), f"not under {TOP}: {[n for n in names if not n.startswith(TOP)]}"
    names = [n[len(TOP):] for n in names]
    folders = ["Gauges/", "Panel/", "Tools/", "previews/"]
    files = [n for n in names if n and not n.endswith("/")]
    assert names[:5] == [""] + folders and files[:3] == ["readme.txt", "SHA256SUMS", "licence.txt"], names
    for folder in folders:
        inside = [n for n in files if n.startswith(folder)]
        assert inside == sorted(inside) and inside, (folder, inside)
    assert all(n in ("", "readme.txt", "SHA256SUMS", "licence.txt") or n.split("/")[0] + "/" in folders
               for n in names), names
    assert len({i.date_time for i in infos}) == 1, {i.filename: i.date_time for i in infos}


@pytest.mark.parametrize("folder, source, pattern", [
    ("Gauges/", DIST, "*.gau"),             # the modules as built
    ("Gauges/", None, "*.gau"),             # ... and as the packaged dist holds them
    ("Panel/", ROOT / "resources" / "panel", "*"),
    ("Panel/", None, "panel/*"),
    ("Tools/", DIST, "gaugecheck.exe"),     # the second host, as built
    ("previews/", None, "previews/*.png"),  # ... but those left out, below
])
def test_every_file_present_with_its_bytes(archive, dist, folder, source, pattern):
    source = source or dist
    expected = {p.name: p.read_bytes() for p in source.glob(pattern)
                if p.is_file() and not (folder == "previews/" and p.name in make_package.LEFT_OUT)}
    inside = TOP + folder
    got = {n[len(inside):]: archive.read(n) for n in archive.namelist() if n.startswith(inside) and n != inside}
    assert sorted(got) == sorted(expected), f"{folder} against {source}/{pattern}"
    differ = [name for name in expected if got[name] != expected[name]]
    assert not differ, f"{folder}: these differ from {source}: {differ}"


def test_pictures_left_out_stay_in_the_dist(archive, dist):
    """The contact sheet and the knob's animation are not in the download,
    and are still drawn into dist/previews for the sources' README."""
    for name in make_package.LEFT_OUT:
        assert (dist / "previews" / name).is_file(), f"{name} is no longer drawn into dist/previews"
        assert TOP + "previews/" + name not in archive.namelist(), name


def test_sums_cover_every_other_file_and_are_right(archive):
    raw = archive.read(TOP + "SHA256SUMS")
    assert raw.endswith(b"\r\n") and b"\n" not in raw.replace(b"\r\n", b""), "SHA256SUMS has a line end that is not CRLF"
    sums = {}
    for number, line in enumerate(raw.decode("ascii").splitlines(), 1):
        m = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        assert m, f"SHA256SUMS line {number}: {line!r}"
        sums[m.group(2)] = m.group(1)
    # Names relative to the archive's folder, as sha256sum -c run there reads them.
    files = [n[len(TOP):] for n in archive.namelist() if not n.endswith("/") and n != TOP + "SHA256SUMS"]
    assert sorted(sums) == sorted(files)
    wrong = [n for n in files if hashlib.sha256(archive.read(TOP + n)).hexdigest() != sums[n]]
    assert not wrong, f"wrong sums: {wrong}"


def test_sha256sum_checks_the_unpacked_archive(archive, tmp_path):
    archive.extractall(tmp_path)
    proc = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=tmp_path / TOP, capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_no_two_files_have_the_same_bytes(archive):
    seen = {}
    for name in archive.namelist():
        if not name.endswith("/"):
            seen.setdefault(hashlib.sha256(archive.read(name)).hexdigest(), []).append(name)
    same = [names for names in seen.values() if len(names) > 1]
    assert not same, f"files with the same bytes: {same}"


def test_licence_is_LICENSE_with_crlf(archive):
    assert archive.read(TOP + "licence.txt") == LICENSE.read_bytes().replace(b"\n", b"\r\n")
    text = LICENSE.read_text(encoding="ascii")
    # The zlib licence: no notice needed where the gauges are shipped built.
    assert "3. This notice may not be removed or altered from any source distribution." in text, text


def test_archive_is_at_most_half_its_old_size(dist):
    size = (dist / f"Wexa_Gauges-{VERSION}.zip").stat().st_size
    assert size <= MOST_BYTES, f"the archive is {size} bytes, more than {MOST_BYTES}"


# Pictures drawn from the fuel lamp and named for both lamps, with the
# states each stands for: lit below the threshold, or dark at or above it,
# by day or under panel lighting.
LAMP_PICTURES = [
    ("lamp-1-lit-below-threshold.png", "below", "off"),
    ("lamp-2-dark-at-or-above-threshold.png", "at or above", "off"),
    ("lamp-3-lit-panel-lighting.png", "below", "on"),
    ("lamp-4-dark-panel-lighting.png", "at or above", "on"),
]
LAMP_THRESHOLDS = {g.module: (g.variable.number, int(g.threshold_psf)) for g in gauge_table.of_kind("pressure_lamp")}


@pytest.mark.parametrize("picture, where, light", LAMP_PICTURES, ids=[p[0] for p in LAMP_PICTURES])
@pytest.mark.parametrize("gauge", sorted(LAMP_THRESHOLDS))
def test_a_picture_named_for_both_lamps_is_each_lamps_own(archive, tmp_path, gauge, picture, where, light):
    var, threshold = LAMP_THRESHOLDS[gauge]
    pressures = (0, threshold - 1) if where == "below" else (threshold, 2 * threshold)
    for pressure in pressures:
        script = f"install\ninitialize\nlight {light}\nset {var} {pressure}\nupdate\ndraw\npng drawn.png\n"
        proc = subprocess.run([BENCH, "run", str(DIST / f"{gauge}.gau"), "-", "--png-dir", str(tmp_path)], input=script,
                              capture_output=True, text=True, timeout=60)
        assert proc.returncode == 0, proc.stderr
        assert (tmp_path / "drawn.png").read_bytes() == archive.read(TOP + "previews/" + picture), \
            f"{gauge} at {pressure} psf, panel lighting {light}, does not look as {picture}"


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


def readme_section(text, title):
    """The text under a title underlined with dashes, up to the next one."""
    m = re.search(rf"^{re.escape(title)}\n-+\n(.*?)(?=^\S[^\n]*\n-+\n|\Z)", text, re.S | re.M)
    assert m, f"readme.txt has no section {title!r}"
    return m.group(1)


def test_readme_says_what_it_must(archive, dist):
    raw = archive.read(TOP + "readme.txt")
    assert b"\n" not in raw.replace(b"\r\n", b""), "readme.txt has a line end that is not CRLF"
    text = raw.decode("ascii").replace("\r\n", "\n")
    long = [line for line in text.split("\n") if len(line) > 78]
    assert not long, f"readme.txt has lines over 78 columns: {long}"
    cfg = archive.read(TOP + "Panel/panel.cfg").decode("cp1252")
    gauge_lines = [l for l in cfg.splitlines() if l.startswith("gauge")]
    assert text.index("Quick install") < text.index("The gauges at a glance"), "the quick install is not at the top"
    must = [("version", f"Wexa gauge pack {VERSION}"), ("sound library", "FSSound.dll"),
            ("installation", "Gauges folder"), ("oldest Windows", "Windows 95"),
            ("simulators", "Flight Simulator 2000 or 2002"), ("the archive's folder", f"Wexa_Gauges-{VERSION}"),
            ("the licence", "zlib licence"), ("the licence's file", "licence.txt"),
            ("redistribution in aircraft", "inside their aircraft"), ("engines", "engine number"),
            ("the virtual cockpit", "virtual cockpit"), ("uninstalling", f"Delete {gauge_table.gauges()[0].file}")]
    must += [(f"module {g}", f"{g}.gau") for g in GAUGES]
    must += [(f"variable {v.number}", f"variable {v.number}") for v in gauge_table.variables().values()]
    must += [(f"event {e}", f"event {e}") for g in gauge_table.gauges() for e in g.sends]
    must += [("the self-test", "Tools\\gaugecheck.exe"), ("double-clicked", "Double-click it"),
             ("how to start a prompt", "Start, then Run"), ("the command prompts", "command  (Windows 95"),
             ("a drive change", "cd /d"), ("what PASS means", "PASS means"), ("what FAIL means", "FAIL says what the gauge should have done"),
             ("what MISSING means", "MISSING means"), ("no sound library needed", "does not need FSSound.dll"),
             ("a report to send", "gaugecheck --report"), ("where a question goes", "ask where you got it"), ("its version", "gaugecheck --version"),
             ("the sound library's check", "gaugecheck --fssound"), ("sums on any Windows", "gaugecheck --sums"),
             ("a missing gauge", "A gauge does not appear"), ("a missing window", "A window is not in the View menu")]
    must += [(f"panel.cfg line {l}", l) for l in gauge_lines]
    missing = [f"{what} ({said!r})" for what, said in must if said not in text]
    assert not missing, "readme.txt does not mention: " + ", ".join(missing)
    assert len(gauge_lines) == len(ON_SAMPLE_PANEL)
    # Detail for developers is in the sources' README, not here.
    for detail in ("0xFFFF1001", "0x3000", "SOUND resource", "reproducib"):
        assert detail not in text, f"readme.txt still carries {detail!r}"
    # The CPU it names is the one the modules' instructions need.
    cpu = readme_section(text, "What it runs on")
    cpu = cpu[cpu.index("CPU:"):]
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
    raw = archive.read(TOP + "Panel/panel.cfg")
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
    width, height = bmp_size(archive.read(TOP + "Panel/" + keys["file"]))
    assert [int(v) for v in keys["size_mm"].split(",")] == [width, height], "size_mm is the background's own size"
    boxes = []
    for number in range(len(ON_SAMPLE_PANEL)):
        parts = [p.strip() for p in keys[f"gauge{number:02d}"].split(",")]
        module, gauge = parts[0].split("!")
        assert module == gauge and gauge in GAUGES, parts
        x, y, w = (int(p) for p in parts[1:])
        assert (x, y) == ON_SAMPLE_PANEL.get(gauge), f"{gauge} at {x}, {y}; facts/gauges.ini: {ON_SAMPLE_PANEL.get(gauge)}"
        nw, nh = natural_size(gauge)
        assert w == nw, f"{gauge} is given width {w}, its natural width is {nw}"
        assert 8 <= x and x + nw <= width - 8 and 8 <= y and y + nh <= height - 8, f"{gauge} at {x},{y} leaves the window"
        boxes.append((gauge, x, y, x + nw, y + nh))
    assert sorted(b[0] for b in boxes) == sorted(ON_SAMPLE_PANEL)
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


# ---- what packaging refuses --------------------------------------------------

MAKE_PACKAGE = ROOT / "packaging" / "make_package.py"
# Small modules built for the contract tests: Windows modules with no
# version resource (from the build whose cross build made them: a sanitizer
# build takes an ordinary one's).
FIXTURES = Path(os.environ.get("WEXA_CROSS_BUILD", Path(BENCH).resolve().parents[1])) / "tests" / "contract" / "fixtures"
TEMPLATE = ROOT / "packaging" / "readme.txt.in"
LINK = "the archive takes only the files themselves"


def small_dist(where):
    """The smallest dist make_package takes: the modules, gaugecheck.exe,
    the sample panel and one picture."""
    (where / "panel").mkdir(parents=True)
    (where / "previews").mkdir()
    for gauge in GAUGES:
        shutil.copy(DIST / f"{gauge}.gau", where)
    shutil.copy(DIST / "gaugecheck.exe", where)
    for p in (ROOT / "resources" / "panel").iterdir():
        shutil.copy(p, where / "panel")
    (where / "previews" / "one.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    return where


def make_package_run(dist, env=None, version=VERSION, licence=LICENSE):
    environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    environment.update(env or {})
    return subprocess.run([sys.executable, str(MAKE_PACKAGE), str(dist), version, str(TEMPLATE), str(licence)],
                          capture_output=True, env=environment, timeout=300)


def put(path, content=b"x"):
    """A file at `path` (str, or bytes for a name that is not UTF-8)."""
    with open(path, "wb") as f:
        f.write(content)


REFUSALS = [
    # (row, what to do to a good dist, environment, the sentence after "make_package: " ({d}: the dist))
    ("a link in panel/", lambda d: os.symlink("/etc/hostname", d / "panel" / "hostname.txt"), {},
     f"{{d}}/panel/hostname.txt is a symbolic link; {LINK} (put a copy of the file there instead)"),
    ("a module that is a link", lambda d: os.symlink(d / "Wexa_Warn_Oil.gau", d / "Other.gau"), {},
     f"{{d}}/Other.gau is a symbolic link; {LINK} (put a copy of the file there instead)"),
    ("a link that leads nowhere", lambda d: os.symlink(d / "nothing", d / "previews" / "gone.png"), {},
     f"{{d}}/previews/gone.png is a symbolic link; {LINK} (put a copy of the file there instead)"),
    ("panel/ a link to a folder", lambda d: (shutil.rmtree(d / "panel"), os.symlink("/etc", d / "panel")), {},
     f"{{d}}/panel is a symbolic link; {LINK}"),
    ("a backslash", lambda d: put(d / "panel" / "evil\\..\\..\\Windows\\x.gau"), {},
     "{d}/panel/evil\\..\\..\\Windows\\x.gau: the name has a backslash in it, which Windows takes for a folder "
     "separator"),
    ("'..' in a name", lambda d: put(d / "previews" / "a..png"), {},
     "{d}/previews/a..png: the name has '..' in it, which a Windows unzip can take for the folder above"),
    ("a newline", lambda d: put(d / "panel" / "two\nlines.bmp"), {},
     "{d}/panel/two\\x0alines.bmp: the name has a control character (such as a newline or a tab) in it"),
    ("a tab in a module's name", lambda d: shutil.copy(d / "Wexa_Warn_Oil.gau", d / "Tab\t.gau"), {},
     "{d}/Tab\\x09.gau: the name has a control character (such as a newline or a tab) in it"),
    ("not ASCII", lambda d: put(d / "panel" / "café.bmp"), {},
     "{d}/panel/caf\\xc3\\xa9.bmp: the name is not ASCII; the archive is for Windows 95 to XP, whose unzip tools "
     "read names in the local code page, so every name must be ASCII"),
    ("not UTF-8", lambda d: put(os.fsencode(d / "panel") + b"/caf\xe9.bmp"), {},
     "{d}/panel/caf\\xe9.bmp: the name is not ASCII; the archive is for Windows 95 to XP, whose unzip tools "
     "read names in the local code page, so every name must be ASCII"),
    ("a colon (a stream on NTFS)", lambda d: put(d / "panel" / "panel.cfg:hidden"), {},
     "{d}/panel/panel.cfg:hidden: the name has a character that Windows does not allow in a file name "
     "(one of <>:\"|?*)"),
    ("a folder named *.gau", lambda d: (d / "Folder.gau").mkdir(), {}, "{d}/Folder.gau is a folder, not a file"),
    ("a pipe in panel/", lambda d: os.mkfifo(d / "panel" / "pipe.bmp"), {}, "{d}/panel/pipe.bmp is not a regular file"),
    ("a text file named *.gau", lambda d: put(d / "Notes.gau", b"not a module\n"), {},
     "{d}/Notes.gau is not a Windows module: it does not begin with 'MZ'"),
    ("'MZ' and nothing after", lambda d: put(d / "Short.gau", b"MZ"), {},
     "{d}/Short.gau is not a Windows module: Unable to read the DOS Header, possibly a truncated file."),
    ("no panel/", lambda d: shutil.rmtree(d / "panel"), {}, "{d} holds no panel/"),
    ("two pictures with the same bytes", lambda d: shutil.copy(d / "previews" / "one.png", d / "previews" / "two.png"),
     {}, "previews/one.png and previews/two.png have the same bytes; the archive holds each file once (give states "
         "that look alike one picture, named for all of them)"),
    ("a module with no version resource",
     lambda d: shutil.copy(FIXTURES / "breaks_asks_the_cpu.gau", d / "Unversioned.gau"), {},
     "{d}/Unversioned.gau has no file version in a version resource; the readme lists each module's"),
    ("a module the table does not list", lambda d: shutil.copy(d / "Wexa_Warn_Oil.gau", d / "Wexa_Warn_Radio.gau"),
     {}, "{d}/Wexa_Warn_Radio.gau is a module that facts/gauges.ini does not list, so the readme would not describe it "
         "(take it out, or give it its section in the table)"),
    ("a module of the table missing", lambda d: os.remove(d / "Wexa_Warn_Oil.gau"), {},
     "{d} holds no Wexa_Warn_Oil.gau, which facts/gauges.ini lists"),
    ("a picture with a module's bytes", lambda d: shutil.copy(d / "Wexa_Warn_Oil.gau", d / "previews" / "oil.png"),
     {}, "Gauges/Wexa_Warn_Oil.gau and previews/oil.png have the same bytes; the archive holds each file once (give "
         "states that look alike one picture, named for all of them)"),
]
EPOCHS = ["garbage", "", "4354819200", "315532799", "-1", "1e9", " 1767225600", "1_767_225_600"]
REFUSALS += [(f"SOURCE_DATE_EPOCH={e!r}", None, {"SOURCE_DATE_EPOCH": e},
              f"SOURCE_DATE_EPOCH is '{e}', not a whole number of seconds from 315532800 (1980-01-01) to 4354819199 "
              "(2107-12-31), the times a zip can hold") for e in EPOCHS]


@pytest.mark.parametrize("row", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_with_one_sentence_and_no_archive(tmp_path, row):
    name, spoil, env, sentence = row
    dist = small_dist(tmp_path / "dist")
    if spoil:
        spoil(dist)
    before = sorted(os.listdir(dist))
    proc = make_package_run(dist, env)
    got = (proc.returncode, proc.stderr.decode("ascii", "backslashreplace"), proc.stdout)
    assert got == (1, "make_package: " + sentence.format(d=dist) + "\n", b""), name
    assert sorted(os.listdir(dist)) == before, f"{name}: left behind"


@pytest.mark.parametrize("epoch, date_time", [
    ("315532800", (1980, 1, 1, 0, 0, 0)),
    ("4354819199", (2107, 12, 31, 23, 59, 58)),  # a zip counts seconds in twos
])
def test_first_and_last_time_a_zip_holds(tmp_path, epoch, date_time):
    dist = small_dist(tmp_path / "dist")
    proc = make_package_run(dist, {"SOURCE_DATE_EPOCH": epoch})
    assert proc.returncode == 0, proc.stderr
    with zipfile.ZipFile(dist / f"Wexa_Gauges-{VERSION}.zip") as z:
        assert {i.date_time for i in z.infolist()} == {date_time}


def test_a_licence_that_is_not_ascii_is_refused(tmp_path):
    dist = small_dist(tmp_path / "dist")
    licence = tmp_path / "LICENSE"
    licence.write_bytes(LICENSE.read_bytes().replace(b"Copyright (c)", b"Copyright \xc2\xa9"))
    proc = make_package_run(dist, licence=licence)
    assert (proc.returncode, proc.stderr.decode()) == (
        1, f"make_package: {licence} is not plain ASCII, which the licence in the archive must be\n")
    assert not list(tmp_path.rglob("*.zip"))


def test_the_version_names_no_other_place(tmp_path):
    dist = small_dist(tmp_path / "dist")
    proc = make_package_run(dist, version="../../1.0")
    assert (proc.returncode, proc.stderr.decode()) == (
        1, "make_package: the version '../../1.0' may hold only letters, digits and single '.', '-' or '_' "
           "(it names the archive)\n")
    assert not list(tmp_path.rglob("*.zip"))


def test_package_sh_refuses_a_bad_epoch_before_it_leaves_an_archive(tmp_path):
    where = tmp_path / "dist"
    where.mkdir()
    for gauge in GAUGES:
        shutil.copy(DIST / f"{gauge}.gau", where)
    shutil.copy(DIST / "gaugecheck.exe", where)
    proc = subprocess.run(["bash", str(ROOT / "scripts" / "package.sh"), str(where)], capture_output=True, text=True,
                          timeout=300, env={**os.environ, "GAUGEBENCH": BENCH, "SOURCE_DATE_EPOCH": "garbage"})
    assert proc.returncode != 0
    assert proc.stderr.splitlines()[-1:] == [
        "make_package: SOURCE_DATE_EPOCH is 'garbage', not a whole number of seconds from 315532800 (1980-01-01) "
        "to 4354819199 (2107-12-31), the times a zip can hold"], proc.stderr[-2000:]
    assert not list(where.glob("*.zip")) and not list(where.glob(".*partial"))


def test_a_large_file_is_packed_a_piece_at_a_time(tmp_path):
    """A 512 MiB picture (zeros, so that it packs quickly): make_package's
    peak resident size stays far below the file's size."""
    dist = small_dist(tmp_path / "dist")
    size = 512 * 2**20
    with open(dist / "previews" / "large.png", "wb") as f:
        f.truncate(size)
    proc = subprocess.Popen([sys.executable, str(MAKE_PACKAGE), str(dist), VERSION, str(TEMPLATE), str(LICENSE)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, proc.stderr.read()
    peak_mib = usage.ru_maxrss / 1024
    assert peak_mib < 128, f"make_package took {peak_mib:.0f} MiB packing a {size >> 20} MiB file"
    zeros = hashlib.sha256()
    piece = bytes(2**20)
    for _ in range(size // len(piece)):
        zeros.update(piece)
    with zipfile.ZipFile(dist / f"Wexa_Gauges-{VERSION}.zip") as z:
        assert z.getinfo(TOP + "previews/large.png").file_size == size
        assert f"{zeros.hexdigest()}  previews/large.png" in z.read(TOP + "SHA256SUMS").decode().splitlines()
