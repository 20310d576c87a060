"""readme.txt as the archive holds it, read as a panel builder reads it and
held to the modules: its sizes against their bitmaps, its variables and
events against their element records and what the bench saw them do, its
psi thresholds against where the lamps really change, the sound library's
ordinals against the switch's imports, the file versions against the
modules' version resources, and every picture it names against the
archive.  So the readme cannot drift from the gauges."""
import json
import os
import re
import struct
import subprocess
import zipfile
from pathlib import Path

import pefile
import pytest

from test_archive import TOP, gauge_table, make_package, package

ROOT = Path(__file__).resolve().parents[2]
DIST = Path(os.environ.get("WEXA_DIST", ROOT / "dist"))
BENCH = os.environ.get("GAUGEBENCH", str(ROOT / "build" / "bench" / "gaugebench"))
VERSION = (ROOT / "VERSION").read_text().strip()
# Every gauge of the table (facts/gauges.ini); the lamps with their variables.
GAUGES = [g.module for g in gauge_table.gauges()]
LAMPS = {g.module: g.variable.number for g in gauge_table.of_kind("pressure_lamp")}
PROP = [g.module for g in gauge_table.of_kind("prop_control")]
SWITCH = [g.module for g in gauge_table.of_kind("boost_pump_switch")]


@pytest.fixture(scope="module")
def packaged(tmp_path_factory):
    """A copy of the built modules, packaged by scripts/package.sh."""
    return package(tmp_path_factory.mktemp("readme") / "dist")


@pytest.fixture(scope="module")
def archive(packaged):
    with zipfile.ZipFile(packaged / f"Wexa_Gauges-{VERSION}.zip") as z:
        yield z


@pytest.fixture(scope="module")
def readme(archive):
    raw = archive.read(TOP + "readme.txt")
    assert b"\n" not in raw.replace(b"\r\n", b""), "readme.txt has a line end that is not CRLF"
    return raw.decode("ascii").replace("\r\n", "\n")


def section(readme, title):
    """The text under a title underlined with dashes, up to the next one."""
    m = re.search(rf"^{re.escape(title)}\n-+\n(.*?)(?=^\S[^\n]*\n-+\n|\Z)", readme, re.S | re.M)
    assert m, f"readme.txt has no section {title!r}"
    return m.group(1)


def gauge_part(readme, gauge):
    """The paragraph of one gauge in "The gauges"."""
    text = section(readme, "The gauges")
    m = re.search(rf"^{gauge}\.gau:.*?(?=^Wexa_\w+\.gau:|\Z)", text, re.S | re.M)
    assert m, f"'The gauges' has no paragraph for {gauge}.gau"
    return m.group(0)


def info(gauge):
    out = subprocess.run([BENCH, "info", str(DIST / f"{gauge}.gau"), "--json"], capture_output=True, text=True,
                         timeout=60, check=True).stdout
    return json.loads(out)


def seen(packaged, gauge):
    """Variables the gauge reads (bound in its element records, or looked up
    in the preview run's trace) and events it sent there, with their values."""
    variables = {e["variable"] for e in info(gauge)["elements"] if e.get("variable")}
    events = {}
    for line in (packaged / "previews" / f"{gauge}.trace.jsonl").read_text().splitlines():
        t = json.loads(line)
        if t.get("call") == "lookup_var":
            variables.add(t["var"])
        elif t.get("call") == "trigger_key_event":
            events.setdefault(t["event"], set()).add(t["value"])
    return variables, events


def numbers(cell):
    return {int(n) for n in re.findall(r"\d+", cell)}


def glance_table(readme):
    """{gauge: {column: text}} from the fixed-width table, continuation rows
    (empty first column) joined to the row above."""
    lines = section(readme, "The gauges at a glance").split("\n")
    head = next(i for i, l in enumerate(lines) if l.lstrip().startswith("Gauge"))
    titles = ["Gauge", "Size", "Shows", "Reads", "Sends"]
    starts = [lines[head].index(t) for t in titles]
    assert set(lines[head + 1].strip()) <= {"-", " "}, lines[head + 1]
    rows = {}
    for line in lines[head + 2:]:
        if not line.strip():
            break
        cells = [line[a:b].strip() for a, b in zip(starts, starts[1:] + [len(line) + 1])]
        if cells[0]:
            rows[cells[0]] = dict(zip(titles, cells))
        else:
            last = rows[list(rows)[-1]]
            for t, c in zip(titles, cells):
                last[t] = (last[t] + " " + c).strip()
    return rows


def test_plain_ascii_lines_of_at_most_78_columns(readme):
    long = [(n, len(l), l) for n, l in enumerate(readme.split("\n"), 1) if len(l) > 78]
    assert not long, f"lines longer than 78 columns: {long}"


@pytest.mark.parametrize("gauge", GAUGES)
def test_table_row_agrees_with_the_module(readme, packaged, gauge):
    rows = glance_table(readme)
    assert sorted(rows) == sorted(GAUGES), f"the table's gauges: {sorted(rows)}"
    row = rows[gauge]
    background = next(r for r in info(gauge)["resources"] if r["type"] == "BITMAP" and r["id"] == "0x1000")
    w, h = (int(n) for n in re.fullmatch(r"(\d+) x (\d+)", row["Size"]).groups())
    assert [w, h] == background["pixels"], f"{gauge}: the table says {w} x {h}, its bitmap 0x1000 is {background['pixels']}"
    variables, events = seen(packaged, gauge)
    assert numbers(row["Reads"]) == variables, f"{gauge}: the table says reads {row['Reads']!r}, it reads {variables}"
    assert numbers(row["Sends"]) == set(events), f"{gauge}: the table says sends {row['Sends']!r}, it sent {set(events)}"


def test_table_is_the_gauge_tables_in_its_order(readme):
    """The readme lists every gauge of facts/gauges.ini, in its order, with
    the size and the words the table gives it; the paragraphs come in the
    same order, one for each."""
    rows = glance_table(readme)
    assert list(rows) == GAUGES, f"the readme's table lists {list(rows)}; facts/gauges.ini has {GAUGES}"
    for g in gauge_table.gauges():
        assert rows[g.module]["Size"] == f"{g.size[0]} x {g.size[1]}" and rows[g.module]["Shows"] == g.shows, \
            f"{g.module}: the readme's row {rows[g.module]}"
    headings = re.findall(r"(?m)^(Wexa_\w+)\.gau: (.*)$", section(readme, "The gauges"))
    assert headings == [(g.module, g.title) for g in gauge_table.gauges()], headings


@pytest.mark.parametrize("gauge", GAUGES)
def test_gauge_paragraph_names_its_variables_and_events(readme, packaged, gauge):
    text = gauge_part(readme, gauge)
    variables, events = seen(packaged, gauge)
    said_vars = {int(n) for n in re.findall(r"variable (\d+)", text)}
    said_events = {int(n) for n in re.findall(r"event (\d+)", text)}
    assert said_vars == variables, f"{gauge}: the readme names variables {said_vars}, it reads {variables}"
    assert said_events == set(events), f"{gauge}: the readme names events {said_events}, it sent {set(events)}"
    if not events:
        assert "no events" in text, text
    # A value written in hex is one the gauge sends.
    for value in re.findall(r"0x[0-9A-F]{8}", text):
        signed = int(value, 16) - (1 << 32 if int(value, 16) >= 1 << 31 else 0)
        assert any(signed in v for v in events.values()), f"{gauge}: it never sent {value} ({signed}): {events}"


def lamp_lit(gauge, var, psf):
    script = f"install\nset {var} {psf}\nupdate\nflags\n"
    out = subprocess.run([BENCH, "run", str(DIST / f"{gauge}.gau"), "-"], input=script, capture_output=True,
                         text=True, timeout=60, check=True).stdout
    flags = [json.loads(l)["flags"] for l in out.splitlines() if '"flags":[' in l][-1]
    return not flags[-1] & 0x40000000  # the lit lamp icon is not hidden


@pytest.mark.parametrize("gauge", sorted(LAMPS))
def test_lamp_threshold_in_psf_and_psi_is_where_the_lamp_changes(readme, gauge):
    text = gauge_part(readme, gauge)
    pairs = [(int(a), int(b)) for a, b in re.findall(r"(\d+) psf \((\d+) psi\)", text)]
    assert len(pairs) == 1, f"{gauge}: expected one 'N psf (M psi)' threshold, found {pairs}"
    psf, psi = pairs[0]
    assert psf == psi * 144, f"{gauge}: {psf} psf is not {psi} psi x 144"
    assert f"below {psi} psi" in " ".join(text.split()), f"{gauge}: the prose does not say 'below {psi} psi'"
    var = LAMPS[gauge]
    got = (lamp_lit(gauge, var, psf - 1), lamp_lit(gauge, var, psf))
    assert got == (True, False), f"{gauge}: lit at {psf - 1} and {psf} psf: {got}, expected lit below {psf} only"


def ordinals_said(text):
    """Every set of ordinals the text names: "ordinal 9", "ordinals 7, 9 and 14"."""
    lists = re.findall(r"ordinals? (\d+(?:(?:, | and )\d+)*)", " ".join(text.split()))
    return [{int(n) for n in re.findall(r"\d+", found)} for found in lists]


def test_sound_library_ordinals_are_the_switchs_imports(readme):
    text = " ".join(section(readme, "The sound library FSSound.dll").split())
    imports = {g: {(i["library"], i["ordinal"]) for i in info(g)["imports"]} for g in GAUGES}
    [switch] = [imports.pop(g) for g in SWITCH]
    ordinals = {o for lib, o in switch if lib == "FSSound.dll"}
    said = ordinals_said(text)
    assert said == [ordinals], f"the section names ordinals {said}, the switch imports {switch}"
    # Wherever else the readme names them (troubleshooting), the same three.
    assert all(found == ordinals for found in ordinals_said(readme)), ordinals_said(readme)
    assert {lib for lib, _ in switch} == {"FSSound.dll"}, switch
    assert all(not i for i in imports.values()), f"the readme says only the switch uses it: {imports}"
    # where Windows finds it, as tests/wine/test_sound_library_search.py shows
    for must in ("does not include FSSound.dll", "do not replace it", "will not load without it",
                 "put it in the simulator's own folder", "does not look in the Gauges folder", "gaugecheck --fssound"):
        assert must in text, f"the section on FSSound.dll does not say {must!r}"


def test_panel_lines_with_a_height_keep_or_state_the_shape(readme):
    """Every panel.cfg line in the readme names a real gauge; one with a
    height keeps the gauge's shape (the readme's own example does)."""
    sizes = {g: next(r["pixels"] for r in info(g)["resources"] if r["type"] == "BITMAP" and r["id"] == "0x1000")
             for g in GAUGES}
    lines = re.findall(r"gauge\d\d=(\w+)!(\w+), (\d+), (\d+), (\d+)(?:, (\d+))?", readme)
    assert len(lines) >= 5, lines
    for module, gauge, x, y, w, h in lines:
        assert module == gauge and gauge in GAUGES, (module, gauge)
        if h:
            nw, nh = sizes[gauge]
            assert int(w) * nh == int(h) * nw, f"{gauge} at {w} x {h} is not its shape {nw} x {nh}"
    assert "x, y, width, height" in readme and "ident" in section(readme, "Installing")


def test_lamps_lettering_is_said_to_do_nothing(readme):
    text = " ".join(section(readme, "The gauges").split())
    assert '"PRESS TO TEST"' in text and "lettering only" in text and "does nothing" in text
    # ... and a lamp has no mouse area that a click could reach.
    assert {g: info(g)["mouse"] for g in LAMPS} == {g: None for g in LAMPS}


def test_ident_named_is_the_sample_windows(readme, archive):
    cfg = archive.read(TOP + "Panel/panel.cfg").decode("cp1252")
    ident = re.search(r"(?m)^ident=(\d+)", cfg).group(1)
    said = re.findall(r"the sample's is (\d+)", " ".join(section(readme, "Installing").split()))
    assert said == [ident], f"the readme gives the sample's ident as {said}, Panel/panel.cfg has {ident}"


# Each claim of the sample Panel/panel.cfg's comments, and where the readme
# makes it: (the claim in the comments, the readme's section, its words).
# Every word of the comments must fall in a claim here, so a comment added
# later must be held to the readme too.
COMMENT_CLAIMS = [
    (rf"Wexa gauge pack: a sample panel window with the {gauge_table.number_word(len(GAUGES))} gauges\.",
     "What is in this archive", r"Panel\\ +a sample panel window"),
    (r"Positions and sizes are panel units\.", "Installing", r"All are panel units"),
    (r"size_mm is the background bitmap's own size in pixels, so one unit is one pixel of Wexa_Panel\.bmp",
     "The sample panel",
     r"Its size_mm is its bitmap's own size in pixels, so one panel unit is one pixel of Wexa_Panel\.bmp"),
    (r"and each gauge below is drawn at its natural size\.", "Installing",
     r"The sample panel's lines, each gauge at its natural size"),
    (r"gaugeNN=module!gauge, x, y, width", "Installing", r"gaugeNN=module!gauge, x, y, width"),
    (r"The switch also needs FSSound\.dll, in the simulator's own folder \(beside FS2002\.exe or FS2000\.exe\), "
     r"not in the Gauges folder\.", "The sound library FSSound.dll",
     r"put it in the simulator's own folder, beside FS2002\.exe or FS2000\.exe .* A copy in the Gauges folder alone "
     r"is not enough"),
    (r"position 7: the bottom centre of the screen;", "The sample panel",
     r"its position=7 puts it at the bottom centre of the screen"),
    (r"ident: any number that no other window of the aircraft uses\.", "Installing",
     r"give it a number that no other window of the aircraft uses"),
]


def test_sample_panel_comments_say_what_the_readme_says(readme, archive):
    cfg = archive.read(TOP + "Panel/panel.cfg").decode("cp1252")
    comments = " ".join(" ".join(l.strip()[2:].split()) for l in cfg.splitlines() if l.strip().startswith("//"))
    left = comments
    for claim, title, words in COMMENT_CLAIMS:
        assert re.search(claim, comments), f"Panel/panel.cfg's comments no longer say {claim!r}: {comments!r}"
        assert re.search(words, " ".join(section(readme, title).split())), \
            f"the readme's section {title!r} does not say what Panel/panel.cfg's comment does: {words!r}"
        left = re.sub(claim, "", left)
    assert not re.sub(r"[\s.,;:]", "", left), f"Panel/panel.cfg comments held to nothing in the readme: {left!r}"


def apng_frames(data):
    """The frame count an APNG's acTL chunk gives; 0 for a still PNG."""
    pos = 8
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        if kind == b"acTL":
            return struct.unpack_from(">I", data, pos + 8)[0]
        pos += 12 + length
    return 0


def test_every_picture_it_names_is_in_the_archive_and_every_one_there_named(readme, archive):
    named = set(re.findall(r"previews\\([\w.-]+\.png)", readme))
    assert {"panel.png", "panel-night.png"} <= named, named
    # every gauge's animation but those packaging leaves out
    animations = {f"{g.preview}-animated.png" for g in gauge_table.gauges()} - set(make_package.LEFT_OUT)
    assert animations <= named, named
    folder = TOP + "previews/"
    present = {n[len(folder):] for n in archive.namelist() if n.startswith(folder) and n != folder}
    assert named == present, f"named but not in the archive: {named - present}; there but not named: {present - named}"
    for name in sorted(named):
        frames = apng_frames(archive.read(folder + name))
        assert (frames > 1) == name.endswith("-animated.png"), f"{name}: {frames} frames"


def test_file_versions_are_the_modules_own_beside_the_packs(readme, archive):
    text = section(readme, "Versions")
    assert f"This is version {VERSION} of the pack" in " ".join(text.split()), text
    said = dict(re.findall(r"^  (?:Gauges|Tools)\\(\S+)\s+(\d+(?:\.\d+)+)$", text, re.M))
    want = {}
    for gauge in GAUGES:
        strings = dict(kv for table in info(gauge)["version"]["string_tables"] for kv in table["strings"])
        want[f"{gauge}.gau"] = strings["FileVersion"]
    # The self-test is listed once it carries a version resource of its own.
    pe = pefile.PE(data=archive.read(TOP + "Tools/gaugecheck.exe"))
    tables = [t for info in getattr(pe, "FileInfo", []) for e in info for t in getattr(e, "StringTable", [])]
    tool = next((t.entries[b"FileVersion"].decode() for t in tables if b"FileVersion" in t.entries), None)
    if tool is not None:
        want["gaugecheck.exe"] = tool
    assert said == want, f"the readme lists {said}, the files' version resources say {want}"


def test_sample_panel_size_is_its_backgrounds(readme, archive):
    said = re.findall(r"(\d+) x (\d+)\s+units", " ".join(section(readme, "The sample panel").split()))
    bmp = archive.read(TOP + "Panel/Wexa_Panel.bmp")
    size = struct.unpack_from("<ii", bmp, 18)
    assert [tuple(map(int, s)) for s in said] == [size], f"the readme says {said}, Wexa_Panel.bmp is {size}"


# Values the readme says an event goes out with, as (gauge, event, words of
# its paragraph, the values those words name).
EVENT_VALUES = [
    *[(g, gauge_table.gauge(g).sends[0], "0 to 16384 from the strip", {0, 16384}) for g in PROP],
    *[(g, gauge_table.gauge(g).sends[0], "16384 (full forward) when the panel closes", {16384}) for g in PROP],
    *[(g, gauge_table.gauge(g).sends[0], "with value 0, once per click", {0}) for g in SWITCH],
]


@pytest.mark.parametrize("gauge, event, words, values", EVENT_VALUES, ids=[r[2] for r in EVENT_VALUES])
def test_event_values_it_names_are_sent(readme, packaged, gauge, event, words, values):
    assert words in " ".join(gauge_part(readme, gauge).split()), f"{gauge}: the readme no longer says {words!r}"
    _, events = seen(packaged, gauge)
    assert values <= events.get(event, set()), f"{gauge}: event {event} went out with {events.get(event)}"
    if gauge in SWITCH:
        assert events[event] == values, f"{gauge}: event {event} went out with {events[event]}"


@pytest.mark.parametrize("name, gauge, var", [(gauge_table.gauge(g).preview, g, v) for g, v in LAMPS.items()])
def test_animation_pressures_it_names_are_the_previews(readme, name, gauge, var):
    """"from 0 to 12 psi": the lowest and highest pressure the animation's
    script sets."""
    text = " ".join(section(readme, "Pictures").split())
    m = re.search(rf"previews\\{name}-animated\.png .*?(\d+) to (\d+) psi", text)
    assert m, f"the readme gives no pressures for {name}-animated.png"
    script = (ROOT / "previews" / f"{gauge}.txt").read_text()
    psi = [float(v) / 144 for v in re.findall(rf"(?m)^set {var} (\S+)", script)]
    assert (int(m.group(1)), int(m.group(2))) == (min(psi), max(psi)), f"{name}: script sets {min(psi)} to {max(psi)} psi"
