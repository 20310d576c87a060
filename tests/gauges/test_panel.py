"""`gaugebench panel` on a small fixture panel made here: a plain
background bitmap and the built modules at known positions and sizes.
The picture is checked pixel by pixel against the modules' own bitmaps,
composed, scaled (area-averaged when shrinking, bilinear when growing,
over premultiplied alpha) and laid over the background; the pointer is
mapped from panel units to each gauge's pixels; a gauge that cannot run
is an outline; each fault is one line naming its file and line."""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from bench import (ALL_GAUGES, BENCH, CONTRACT_FIXTURES, DIST, FUEL, GAUGES, LARGEST_GAUGE, OIL, OTHER_PACK_FIXTURES, PROP,
                   ROOT, SWITCH, module, var)
from test_drawing import BACKGROUND, ICON, bitmaps, read_png

TOGGLE = (GAUGES[SWITCH].sends[0], 0)  # the switch's event (facts/gauges.ini), with value 0

FACE = (10, 120, 30)       # the fixture background, one colour
OUTLINE = (255, 196, 0)    # the outline of a gauge that cannot run
FACE_SIZE = (200, 120)

PANEL_CFG = """// fixture panel
[Window Titles]\r
window00=Caf\xe9 test ; a Windows-1252 title\r
\r
[Window00]\r
file=Face.BMP\r
{size_mm}gauge00={fuel}!{fuel}, 4, 4\r
gauge01={oil}!{oil}, 72, 4, 32\r
gauge02={switch}!{switch}, 110, 4, 60, 102\r
gauge03=Foreign!Thing, 4, 80, 60, 30\r
gauge04=Broken!Broken, 180, 4, 16\r
"""


def bmp(path, size, colour, bits=24):
    """A .bmp file of one colour, 24-bit or 8-bit with a palette."""
    w, h = size
    if bits == 24:
        stride = (w * 3 + 3) // 4 * 4
        row = bytes(colour[::-1]) * w + b"\0" * (stride - 3 * w)
        palette = b""
    else:
        stride = (w + 3) // 4 * 4
        row = b"\x01" * w + b"\0" * (stride - w)
        palette = b"\0\0\0\0" + bytes(colour[::-1]) + b"\0" + b"\0" * 4 * 254
    offset = 54 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + stride * h, 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, stride * h, 2835, 2835, 0, 0)
    path.write_bytes(header + info + palette + row * h)


def make_panel(root, size_mm="", bits=24):
    """root/Panel/panel.cfg and its background, root/Gauges with the built
    modules and a file that is no module; returns the panel folder."""
    panel = root / "Panel"
    panel.mkdir()
    bmp(panel / "face.bmp", FACE_SIZE, FACE, bits)
    text = PANEL_CFG.format(fuel=FUEL, oil=OIL, switch=SWITCH, size_mm=size_mm)
    (panel / "panel.cfg").write_bytes(text.encode("cp1252"))
    gauges = root / "Gauges"
    gauges.mkdir()
    for name in (FUEL, OIL, PROP, SWITCH):
        shutil.copy(module(name), gauges)
    (gauges / "Broken.gau").write_bytes(b"MZ not really")
    return panel


def draw_panel(panel, *args, script=None, cwd=None):
    proc = subprocess.run([BENCH, "panel", str(panel), *args] + (["-"] if script is not None else []),
                          input=script or "", capture_output=True, text=True, timeout=60, cwd=cwd)
    return proc.returncode, proc.stdout, proc.stderr


def rgba_frame(gauge, layers):
    """The gauge's frame as (r, g, b, a) rows: its pictures, each with pure
    black left out, over nothing."""
    pictures = bitmaps(gauge)
    w, h, _ = pictures[layers[0]]
    frame = [[(0, 0, 0, 0)] * w for _ in range(h)]
    for picture in layers:
        pw, ph, rows = pictures[picture]
        for y in range(min(h, ph)):
            for x in range(min(w, pw)):
                if rows[y][x] != (0, 0, 0):
                    frame[y][x] = rows[y][x] + (255,)
    return frame


def taps(source, target):
    """Each output pixel's (source index, weight) along one axis."""
    scale = source / target
    out = []
    for i in range(target):
        if scale >= 1:
            lo, hi = i * scale, (i + 1) * scale
            out.append([(k, (min(hi, k + 1) - max(lo, k)) / scale)
                        for k in range(math.floor(lo), min(math.ceil(hi), source))
                        if min(hi, k + 1) - max(lo, k) > 1e-12])
        else:
            c = (i + 0.5) * scale - 0.5
            k = math.floor(c)
            f = c - k
            out.append([(min(max(k, 0), source - 1), 1 - f), (min(max(k + 1, 0), source - 1), f)])
    return out


def scaled_over(frame, width, height, under):
    """`frame` resized over premultiplied alpha, then laid over the colour `under`."""
    across, down = taps(len(frame[0]), width), taps(len(frame), height)
    out = []
    for y in range(height):
        row = []
        for x in range(width):
            a = r = g = b = 0.0
            for sy, wy in down[y]:
                for sx, wx in across[x]:
                    pr, pg, pb, pa = frame[sy][sx]
                    w = wy * wx * pa
                    a, r, g, b = a + w, r + w * pr, g + w * pg, b + w * pb
            k = a / 255
            row.append(tuple(round((c / a if a else 0) * k + u * (1 - k)) for c, u in zip((r, g, b), under)))
        out.append(row)
    return out


def region_differences(picture, left, top, want):
    bad = [(left + x, top + y, picture[top + y][left + x], want[y][x])
           for y in range(len(want)) for x in range(len(want[0]))
           if any(abs(p - q) > 1 for p, q in zip(picture[top + y][left + x], want[y][x]))]
    return f"{len(bad)} pixels differ by more than 1, first: {bad[:3]}" if bad else ""


# gauge, its pictures (unset variables: both lamps lit, the lever down),
# and where it must land in bitmap pixels with size_mm absent and with
# size_mm twice the bitmap's size (every gauge at half that).
GAUGE_PLACES = [
    ("fuel lamp, natural size", FUEL, [BACKGROUND, ICON], (4, 4, 64, 64), (2, 2, 32, 32)),
    ("oil lamp, given width: halved", OIL, [BACKGROUND, ICON], (72, 4, 32, 32), (36, 2, 16, 16)),
    ("switch, given width and height: doubled", SWITCH, [BACKGROUND, ICON], (110, 4, 60, 102), (55, 2, 30, 51)),
]


@pytest.mark.parametrize("size_mm", ["", "size_mm=400,240\r\n"], ids=["bitmap units", "size_mm twice the bitmap"])
@pytest.mark.parametrize("bits", [24, 8])
def test_gauges_land_scaled_in_their_places(size_mm, bits, tmp_path):
    panel = make_panel(tmp_path, size_mm, bits)
    out_png = tmp_path / "out.png"
    code, stdout, stderr = draw_panel(panel, "--png", str(out_png))
    assert code == 0, stderr
    picture = read_png(out_png)
    assert (len(picture[0]), len(picture)) == FACE_SIZE
    for name, gauge, layers, place, half_place in GAUGE_PLACES:
        left, top, w, h = half_place if size_mm else place
        want = scaled_over(rgba_frame(gauge, layers), w, h, FACE)
        assert region_differences(picture, left, top, want) == "", f"{name} at {left},{top} {w}x{h}"
        # Just outside the box the background is untouched.
        for x, y in [(left - 1, top + h // 2), (left + w, top + h // 2), (left + w // 2, top + h)]:
            assert picture[y][x] == FACE, f"{name}: pixel {x},{y} beside the box is {picture[y][x]}"
    assert stdout.startswith(f"window00 \"Caf\u00e9 test\": 3 gauges, 2 outlines, 200 x 120 pixels -> {out_png}\n")


def test_gauges_that_cannot_run_are_labelled_outlines(tmp_path):
    panel = make_panel(tmp_path)
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    assert code == 0, stderr
    picture = read_png(tmp_path / "out.png")
    gauges = tmp_path / "Gauges"
    lines = stdout.splitlines()[1:]
    assert lines == [f"  gauge03 Foreign!Thing: an outline (no Foreign.gau in {gauges})",
                     "  gauge04 Broken!Broken: an outline (cannot load Broken.gau: the file is truncated: it ends "
                     "inside the MZ header)"], lines
    # (x, y, w, h) in bitmap pixels: Foreign as given, Broken 16 wide and so 16 high.
    for name, (x, y, w, h) in [("Foreign!Thing", (4, 80, 60, 30)), ("Broken!Broken", (180, 4, 16, 16))]:
        for px, py in [(x, y), (x + w - 1, y), (x, y + h - 1), (x + w - 1, y + h - 1), (x + w // 2, y)]:
            assert picture[py][px] == OUTLINE, f"{name}: edge pixel {px},{py} is {picture[py][px]}"
        assert picture[y + h // 2][x - 1] == FACE and picture[y + h][x + w // 2] == FACE, f"{name} spills out"
    # The label: light letters inside the Foreign box, over its shade.
    inside = [picture[py][px] for py in range(82, 108) for px in range(6, 62)]
    assert any(p[0] > 200 and p[1] > 200 for p in inside), "no label in the outline"


def test_gauges_folder_default_beside_the_panel_or_named(tmp_path):
    panel = make_panel(tmp_path)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(module(FUEL), elsewhere)
    code, stdout, stderr = draw_panel(panel / "panel.cfg", "--gauges", str(elsewhere), "--png", str(tmp_path / "a.png"))
    assert code == 0, stderr
    assert "1 gauge, 4 outlines" in stdout and f"no {OIL}.gau in {elsewhere}" in stdout, stdout
    # No Gauges folder beside the panel: the build's own modules.
    shutil.rmtree(tmp_path / "Gauges")
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "b.png"))
    assert code == 0, stderr
    assert "3 gauges, 2 outlines" in stdout and f"no Broken.gau in {DIST}" in stdout, stdout


def trace_of(tmp_path, script, *args):
    panel = make_panel(tmp_path, *args)
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"), "--trace", str(tmp_path / "t.jsonl"),
                                      script=script)
    assert code == 0, stderr
    return [json.loads(line) for line in (tmp_path / "t.jsonl").read_text().splitlines()]


# A point in panel units -> the gauge under it and the gauge pixel; then
# what the click did there.
POINTS = [
    ("switch doubled: its middle", "", (140, 55), SWITCH, [15, 25], [TOGGLE]),
    ("switch doubled: top left pixel", "", (110, 4), SWITCH, [0, 0], [TOGGLE]),
    ("switch doubled: last row of its area", "", (169, 103), SWITCH, [29, 49], [TOGGLE]),
    # The switch's area is 30 x 50 of its 30 x 51 pixels.
    ("switch doubled: bottom row, outside its area", "", (169, 105), SWITCH, [29, 50], []),
    ("size_mm twice: switch at half, its middle", "size_mm=400,240\r\n", (140, 55), SWITCH, [15, 25], [TOGGLE]),
    ("oil lamp halved: its last pixel", "", (103, 35), OIL, [63, 63], []),
    ("the foreign gauge's outline", "", (10, 90), None, None, None),
    ("the bare background", "", (190, 110), None, None, None),
]


@pytest.mark.parametrize("name,size_mm,at,gauge,pixel,sent", POINTS, ids=[p[0] for p in POINTS])
def test_points_on_the_panel_reach_the_gauge_under_them(name, size_mm, at, gauge, pixel, sent, tmp_path):
    trace = trace_of(tmp_path, f"point {at[0]} {at[1]}\n", size_mm)
    start = trace.index({"step": "point", "line": 1})
    end = trace.index({"panel": "draw"})
    lines = trace[start + 1:end]
    assert lines[0]["point"] == list(at)
    assert lines[0]["gauge"] == gauge, lines
    if gauge is None:
        assert len(lines) == 1, lines
        return
    assert lines[0]["at"] == pixel and lines[1]["mouse"] == pixel, lines
    assert [(t["event"], t["value"]) for t in lines if t.get("call") == "trigger_key_event"] == sent, lines


def test_a_click_on_the_switch_shows_in_the_picture(tmp_path):
    panel = make_panel(tmp_path)
    off = tmp_path / "off.png"
    on = tmp_path / "on.png"
    assert draw_panel(panel, "--png", str(off))[0] == 0
    code, _, stderr = draw_panel(panel, "--png", str(on), script="model on\npoint 140 55\n")
    assert code == 0, stderr
    want = scaled_over(rgba_frame(SWITCH, [BACKGROUND, 0x2003]), 60, 102, FACE)
    assert region_differences(read_png(on), 110, 4, want) == "", "the lever is not up after the click"
    assert read_png(off) != read_png(on)


def test_gauge_steps_drive_the_gauge_chosen(tmp_path):
    trace = trace_of(tmp_path, f"gauge {FUEL}\nset {var(FUEL)} 1152.0\nupdate\ngauge {OIL}!{OIL}\nmouse 5 5\n")
    steps = [t for t in trace if "step" in t]
    assert [s["step"] for s in steps] == ["gauge", "set", "update", "gauge", "mouse"]
    # The fuel lamp's update looks its pressure up; the oil lamp has no areas.
    update = trace[trace.index(steps[2]) + 1:trace.index(steps[3])]
    assert {"call": "lookup_var", "var": var(FUEL), "value": 1152.0} in update, update
    assert trace[trace.index(steps[4]) + 1] == {"mouse": [5, 5], "flags": 0x20000000, "event": "click", "area": None}


SCRIPT_FAULTS = [
    ("a gauge step before any gauge is chosen", "install\n", "-:1: install: no gauge is chosen yet (a step \"gauge NAME\" chooses one)"),
    ("an unknown word before any gauge is chosen", "clcik 5 5\n", "-:1: unknown step \"clcik\""),
    ("an unknown word after a gauge is chosen", f"gauge {OIL}\nrefresh\n", "-:2: unknown step \"refresh\""),
    ("a mouse event misspelled", "point 140 55 darg\n",
     "-:1: point: flags \"darg\" is not a number or a mouse event (did you mean drag?)"),
    ("a gauge not on the panel", "gauge Nowhere\n",
     f"-:1: gauge: no gauge Nowhere is on the panel (its gauges: {FUEL}, {OIL}, {SWITCH})"),
    ("a gauge drawn as an outline", "gauge Foreign\n",
     "-:1: gauge: Foreign is drawn as an outline (no Foreign.gau in GAUGES), so no step can drive it"),
    ("unload", f"gauge {OIL}\nunload\n", "-:2: unload: the panel unloads its gauges itself, after drawing them"),
    ("point without y", "point 4\n", "-:1: point: expected X Y [FLAGS] (usage: point X Y [FLAGS])"),
    ("a run step's own fault", f"gauge {OIL}\nset {var(OIL)}\n", "-:2: set: missing argument (usage: set VAR VALUE [UNIT])"),
    ("a NUL in a word", "ju\x00mp now\n", "-:1: unknown step \"ju\\x00mp\""),
    ("a NUL in a gauge name", "gauge No\x00where\n",
     f"-:1: gauge: no gauge No\\x00where is on the panel (its gauges: {FUEL}, {OIL}, {SWITCH})"),
    ("a line far too long", "#" + "x" * 200000 + "\n", "-:1: the line is longer than the bench reads (65536 characters)"),
]


@pytest.mark.parametrize("name,script,error", SCRIPT_FAULTS, ids=[f[0] for f in SCRIPT_FAULTS])
def test_script_faults(name, script, error, tmp_path):
    panel = make_panel(tmp_path)
    code, _, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"), script=script)
    assert (code, stderr) == (1, error.replace("GAUGES", str(tmp_path / "Gauges")) + "\n")


def with_line(text, old, new):
    assert old in text
    return text.replace(old, new)


# A change to the fixture panel -> the one line the command prints.
PANEL_FAULTS = [
    ("background missing", lambda p: with_line(p, "file=Face.BMP", "file=nothing.bmp"),
     "PANEL/panel.cfg:6: error: window00 background nothing.bmp is not in PANEL"),
    ("background not a bitmap", lambda p: with_line(p, "file=Face.BMP", "file=panel.cfg"),
     "PANEL/panel.cfg:6: error: window00 background panel.cfg is not a BMP file (it does not start with BM)"),
    ("a malformed gauge line", lambda p: with_line(p, "gauge03=Foreign!Thing, 4, 80, 60, 30", "gauge03=Foreign!Thing, 4"),
     "PANEL/panel.cfg:10: error: gauge03 has no y position (the form is module!gauge, x, y[, w[, h]])"),
    ("every fault of the text at once",
     lambda p: with_line(with_line(p, "gauge03=Foreign!Thing, 4, 80, 60, 30", "gauge03=Foreign!Thing, 4"),
                         "gauge04=Broken!Broken, 180, 4, 16", "gauge01=Broken!Broken, 180, 4, 16"),
     "PANEL/panel.cfg:10: error: gauge03 has no y position (the form is module!gauge, x, y[, w[, h]])\n"
     "PANEL/panel.cfg:11: error: gauge01 is given twice in [Window00] (first at line 8)"),
    ("a module named by a path", lambda p: with_line(p, "Foreign!Thing", "../Gauges/Foreign!Thing"),
     "PANEL/panel.cfg:10: error: gauge03 module \"../Gauges/Foreign\" is a path; a gauge line names a module in the "
     "gauges folder, without /, \\ or .."),
    ("no background and no size", lambda p: with_line(p, "file=Face.BMP\r\n", ""),
     "PANEL/panel.cfg:5: error: window00 has neither a background bitmap (file=) nor a size (size_mm=)"),
    ("background a device", lambda p: with_line(p, "file=Face.BMP", "file=/dev/zero"),
     "PANEL/panel.cfg:6: error: window00 background /dev/zero: it is a device, not a regular file"),
    ("a line far too long", lambda p: with_line(p, "// fixture panel", "// " + "x" * 70000),
     "PANEL/panel.cfg:1: the line is longer than the bench reads (65536 characters)"),
    # The pixel budget, checked before any memory is taken for the picture.
    ("a window too large to draw", lambda p: with_line(p, "file=Face.BMP", "size_mm=16384,8193"),
     "PANEL/panel.cfg:5: error: window00 has 134234112 pixels (16384 x 8193), more than the 67108864 the bench draws for one window"),
    ("a gauge box too large to draw", lambda p: with_line(p, "Thing, 4, 80, 60, 30", "Thing, 4, 80, 8193, 8192"),
     "PANEL/panel.cfg:10: error: gauge03 has 67117056 pixels (8193 x 8192) at its place, more than the 67108864 the bench draws for one gauge"),
    ("windows past the run's budget", lambda p: p + "[Window01]\r\nsize_mm=8192,8192\r\n[Window02]\r\nsize_mm=8192,8192\r\n",
     "PANEL/panel.cfg:14: error: window02 takes what the panel draws to 134241728 pixels (each window's own and what shows "
     "of each gauge), more than the 134217728 the bench draws in one run"),
]


@pytest.mark.parametrize("name,change,error", PANEL_FAULTS, ids=[f[0] for f in PANEL_FAULTS])
def test_panel_faults(name, change, error, tmp_path):
    panel = make_panel(tmp_path)
    cfg = panel / "panel.cfg"
    cfg.write_bytes(change(cfg.read_bytes().decode("cp1252")).encode("cp1252"))
    code, _, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    # The warnings check gives come first; the fault is what ends the run.
    faults = "".join(line + "\n" for line in stderr.splitlines() if ": warning: " not in line)
    assert (code, faults) == (1, error.replace("PANEL", str(panel)) + "\n")


def test_a_gauge_name_its_module_does_not_hold_is_an_outline(tmp_path):
    panel = make_panel(tmp_path)
    cfg = panel / "panel.cfg"
    cfg.write_bytes(with_line(cfg.read_bytes().decode("cp1252"), f"{OIL}!{OIL}", f"{OIL}!Oil_Gauge").encode("cp1252"))
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    assert (code, stderr) == (0, ""), stderr
    assert stdout.splitlines()[:2] == [
        f"window00 \"Caf\u00e9 test\": 2 gauges, 3 outlines, 200 x 120 pixels -> {tmp_path / 'out.png'}",
        f"  gauge01 {OIL}!Oil_Gauge: an outline ({OIL}.gau holds the gauge {OIL}, not Oil_Gauge)"], stdout
    picture = read_png(tmp_path / "out.png")
    assert picture[4][72] == OUTLINE and picture[35][103] == OUTLINE, "no outline where the oil lamp was"


def test_panel_prints_the_warnings_check_gives(tmp_path):
    panel = make_panel(tmp_path)
    cfg = panel / "panel.cfg"
    cfg.write_bytes(cfg.read_bytes() + f"gauge05={OIL}, 500, 500\r\ngauge06={OIL}, 60, 40, 20\r\n".encode())
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    assert code == 0, stderr
    assert stderr.splitlines() == [
        f"{panel}/panel.cfg:12: warning: gauge05 at 500,500, 64 x 64 units, lies outside window00 (200 x 120 units), "
        "so it is never seen",
        f"{panel}/panel.cfg:13: warning: gauge06 overlaps gauge00 (line 7) by 8 x 20 units; it is drawn over it and "
        "takes the pointer there"], stderr


def test_an_undefined_windows_1252_byte_is_shown_as_itself(tmp_path):
    panel = make_panel(tmp_path)
    cfg = panel / "panel.cfg"
    cfg.write_bytes(cfg.read_bytes().replace(b"Caf\xe9 test", b"Caf\xe9\x81test"))
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    assert code == 0, stderr
    assert stdout.startswith("window00 \"Caf\u00e9\\x81test\": "), stdout


def bmp_header(size, bits=24, rows_at=54):
    """The headers alone of a .bmp file that claims `size` and rows at `rows_at`."""
    w, h = size
    header = struct.pack("<2sIHHI", b"BM", 0, 0, 0, rows_at)
    return header + struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, 0, 2835, 2835, 0, 0)


def replace_with(path, make):
    path.unlink()
    make(path)


# The panel's files as something other than what they should be: how to
# make it in the fixture's panel folder -> the one line the command prints.
PANEL_FILE_FAULTS = [
    ("panel.cfg a folder", lambda p: replace_with(p / "panel.cfg", os.mkdir),
     "cannot open PANEL/panel.cfg: it is a folder, not a panel.cfg"),
    ("panel.cfg a link to /dev/zero", lambda p: replace_with(p / "panel.cfg", lambda f: os.symlink("/dev/zero", f)),
     "cannot open PANEL/panel.cfg: it is a device, not a regular file"),
    ("panel.cfg a FIFO", lambda p: replace_with(p / "panel.cfg", os.mkfifo),
     "cannot open PANEL/panel.cfg: it is a FIFO, not a regular file"),
    ("panel.cfg a loop of links", lambda p: replace_with(p / "panel.cfg", lambda f: os.symlink("panel.cfg", f)),
     "cannot open PANEL/panel.cfg: its symbolic links lead round in a loop"),
    ("panel.cfg past 4 MiB", lambda p: os.truncate(p / "panel.cfg", (4 << 20) + 1),
     "cannot open PANEL/panel.cfg: the file is larger than the bench's limit of 4 MiB"),
    ("background a folder", lambda p: replace_with(p / "face.bmp", os.mkdir),
     "PANEL/panel.cfg:6: error: window00 background Face.BMP: it is a folder, not a bitmap"),
    ("background a loop of links", lambda p: replace_with(p / "face.bmp", lambda f: os.symlink("face.bmp", f)),
     "PANEL/panel.cfg:6: error: window00 background Face.BMP: its symbolic links lead round in a loop"),
    ("background headers claiming 16384 x 16384", lambda p: (p / "face.bmp").write_bytes(bmp_header((16384, 16384))),
     "PANEL/panel.cfg:6: error: window00 has 268435456 pixels (16384 x 16384), more than the 67108864 the bench draws for one window"),
    ("background rows placed past 256 MiB", lambda p: (p / "face.bmp").write_bytes(bmp_header((16, 16), rows_at=0xF0000000)),
     "PANEL/panel.cfg:6: error: window00 background Face.BMP: its headers put its pixel rows up to byte 4026532608, "
     "past the 256 MiB the bench reads of a bitmap"),
]


@pytest.mark.parametrize("name,make,error", PANEL_FILE_FAULTS, ids=[f[0] for f in PANEL_FILE_FAULTS])
def test_panel_file_faults(name, make, error, tmp_path):
    panel = make_panel(tmp_path)
    make(panel)
    code, _, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    assert (code, stderr) == (1, error.replace("PANEL", str(panel)) + "\n"), name
    if name.startswith("panel.cfg"):
        proc = subprocess.run([BENCH, "serve", "--panel", str(panel), "--port", "0"], capture_output=True, text=True,
                              timeout=30)
        assert (proc.returncode, proc.stderr) == (1, "gaugebench: " + error.replace("PANEL", str(panel)) + "\n"), name


def test_background_is_read_as_far_as_its_headers_say(tmp_path):
    """A 200 x 120 bitmap followed by 1 GiB (a sparse file): drawn from the
    72 KiB its headers cover, so the bench stays small."""
    panel = make_panel(tmp_path)
    os.truncate(panel / "face.bmp", 1 << 30)
    pid = os.posix_spawn(BENCH, [BENCH, "panel", str(panel), "--png", str(tmp_path / "out.png")],
                         dict(os.environ), file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    assert usage.ru_maxrss < 256 * 1024, f"{usage.ru_maxrss} KiB resident"
    picture = read_png(tmp_path / "out.png")
    assert (len(picture[0]), len(picture)) == FACE_SIZE


def test_command_line_faults(tmp_path):
    panel = make_panel(tmp_path)
    rows = [
        (["--window", "3"], 1, f"{panel}/panel.cfg has no window 3 (its windows: window00)\n"),
        (["--window", "x"], 2, "gaugebench: --window \"x\" is not a number\n"),
        (["--png", "out.bmp"], 2, "gaugebench: --png out.bmp: the picture is written as PNG, so the file's name must "
                                  "end in .png\n"),
        (["--png", "out.PnG"], 0, ""),
        (["--windw", "0"], 2, "gaugebench: unknown option --windw (did you mean --window?)\n"),
        (["--gauges", str(tmp_path / "none")], 1, f"the gauges folder {tmp_path / 'none'} does not exist\n"),
    ]
    for args, want_code, want in rows:
        png = [] if "--png" in args else ["--png", str(tmp_path / "out.png")]
        code, _, stderr = draw_panel(panel, *args, *png, cwd=tmp_path)
        assert code == want_code and stderr.startswith(want), f"{args}: exit {code}, {stderr!r}"
    code, _, stderr = draw_panel(tmp_path / "nowhere")
    assert (code, stderr) == (1, f"cannot open {tmp_path / 'nowhere'}: there is no such file\n")


def test_serve_panel_command_line_faults(tmp_path):
    panel = make_panel(tmp_path)
    rows = [
        (["--panel", str(panel), module(FUEL)], 2, "gaugebench: --panel takes its modules from the panel; name no modules with it\n"),
        (["--window", "1"], 2, "gaugebench: --window needs --panel\n"),
        (["--gauges", str(tmp_path)], 2, "gaugebench: --gauges needs --panel (without it, name the modules)\n"),
        (["--panel", str(panel), "--gauges", str(tmp_path / "none")], 1,
         f"gaugebench: the gauges folder {tmp_path / 'none'} does not exist\n"),
        (["--panel", str(panel), "--window", "5"], 1, f"gaugebench: {panel}/panel.cfg has no window 5 (its windows: window00)\n"),
        (["--panel", str(tmp_path / "nowhere")], 1, f"gaugebench: cannot open {tmp_path / 'nowhere'}: there is no such file\n"),
    ]
    for args, want_code, want in rows:
        proc = subprocess.run([BENCH, "serve", *args, "--port", "0"], capture_output=True, text=True, timeout=30)
        assert proc.returncode == want_code and proc.stderr.startswith(want), f"{args}: exit {proc.returncode}, {proc.stderr!r}"


def test_serve_panel_takes_the_gauges_folder_named(tmp_path):
    panel = make_panel(tmp_path)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shutil.copy(module(FUEL), elsewhere)
    proc = subprocess.Popen([BENCH, "serve", "--panel", str(panel), "--gauges", str(elsewhere), "--port", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = proc.stdout.readline()
        lines = [first]
        while not lines[-1].startswith("gaugebench: serving"):
            lines.append(proc.stdout.readline())
            assert lines[-1], lines
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    assert first == f"gaugebench: window00 of {panel}/panel.cfg, gauges from {elsewhere}\n", lines
    assert f"  gauge01 {OIL}!{OIL}: an outline (no {OIL}.gau in {elsewhere})\n" in lines, lines
    assert lines[-1].startswith("gaugebench: serving 1 gauge at http://127.0.0.1:"), lines


# What serve --panel says it serves: every place a gauge is drawn at (a
# module placed twice is two), none of the outlines.  Gauge lines of a
# window -> the count it must print.
SERVE_COUNTS = [
    ("one gauge", [f"{FUEL}!{FUEL}, 0, 0"], "1 gauge"),
    ("two knobs, one module", [f"{PROP}!{PROP}, 0, 0, 80", f"{PROP}!{PROP}, 100, 0, 80"], "2 gauges"),
    ("six gauges of three modules", [f"{m}!{m}, {i * 30}, 0, 30" for i, m in enumerate([FUEL, OIL, PROP] * 2)],
     "6 gauges"),
    ("a gauge and outlines", [f"{OIL}!{OIL}, 0, 0", "Foreign!Thing, 100, 0", f"{OIL}!Oil_Gauge, 150, 0"], "1 gauge"),
]


@pytest.mark.parametrize("name,lines,count", SERVE_COUNTS, ids=[r[0] for r in SERVE_COUNTS])
def test_serve_panel_counts_the_gauges_it_draws(name, lines, count, tmp_path):
    panel = make_panel(tmp_path)
    (panel / "panel.cfg").write_text("[Window Titles]\nwindow00=Count\n[Window00]\nsize_mm=200,100\n" +
                                     "".join(f"gauge{i:02}={line}\n" for i, line in enumerate(lines)))
    served, _ = serve_first_lines(panel)
    assert served[-1].startswith(f"gaugebench: serving {count} at http://127.0.0.1:"), served


def test_every_window_to_its_own_file(tmp_path):
    panel = make_panel(tmp_path)
    cfg = panel / "panel.cfg"
    cfg.write_bytes(cfg.read_bytes() + b"[Window01]\r\nsize_mm=50,40\r\ngauge00=" + FUEL.encode() + b", 0, 0, 50\r\n")
    code, stdout, stderr = draw_panel(panel, "--png", str(tmp_path / "p.png"))
    assert code == 0, stderr
    assert f"-> {tmp_path / 'p-window00.png'}" in stdout and f"-> {tmp_path / 'p-window01.png'}" in stdout, stdout
    second = read_png(tmp_path / "p-window01.png")
    assert (len(second[0]), len(second)) == (50, 40)
    code, stdout, _ = draw_panel(panel, "--window", "1", "--png", str(tmp_path / "one.png"))
    assert code == 0 and stdout.startswith(f"window01: 1 gauge, 0 outlines, 50 x 40 pixels -> {tmp_path / 'one.png'}")


# Outlines of gauges that are not there, on the one-colour face: the
# label's letters must be at least 9 pixels from their top to the
# baseline, stay clear of the border, and a name too long for its box is
# shortened in the middle.  name -> the panel line's end, its box in
# bitmap pixels, and what the label must be.
LABELS = [
    ("capitals, whole", "HEAT!HEAT, 4, 4, 100, 30", (4, 4, 100, 30), "whole"),
    ("a long name in a 64-unit box", "Wexa_Carb_Heat!Wexa_Carb_Heat, 110, 4, 64", (110, 4, 64, 64), "shortened"),
    ("a long name without a size: 40 units", "Wexa_Carb_Heat!Wexa_Carb_Heat, 4, 40", (4, 40, 40, 40), "shortened"),
    ("a box too low for letters that high", "LOW!LOW, 60, 90, 100, 14", (60, 90, 100, 14), "none"),
]


def ink_blobs(picture, box):
    """The label's ink (red over 64: the shaded face has 6, the letters
    255) inside the box's 2-pixel border, as 8-connected blobs, each
    (left, top, right, bottom), left to right."""
    x, y, w, h = box
    ink = {(px, py) for py in range(y + 2, y + h - 2) for px in range(x + 2, x + w - 2) if picture[py][px][0] > 64}
    blobs = []
    while ink:
        todo, seen = [ink.pop()], []
        while todo:
            px, py = todo.pop()
            seen.append((px, py))
            for n in [(px + dx, py + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]:
                if n in ink:
                    ink.remove(n)
                    todo.append(n)
        xs, ys = [p[0] for p in seen], [p[1] for p in seen]
        blobs.append((min(xs), min(ys), max(xs), max(ys)))
    return sorted(blobs)


def ellipsis_at(blobs):
    """The first of three dots in a row on one baseline, or None."""
    dot = [b[2] - b[0] < 3 and b[3] - b[1] < 3 for b in blobs]
    for i in range(len(blobs) - 2):
        row = blobs[i:i + 3]
        if all(dot[i:i + 3]) and len({b[3] for b in row}) == 1 and all(b[0] - a[2] <= 4 for a, b in zip(row, row[1:])):
            return i
    return None


@pytest.mark.parametrize("name,line,box,want", LABELS, ids=[r[0] for r in LABELS])
def test_outline_labels_are_readable(name, line, box, want, tmp_path):
    panel = tmp_path / "Panel"
    panel.mkdir()
    (tmp_path / "Gauges").mkdir()
    bmp(panel / "face.bmp", FACE_SIZE, FACE)
    (panel / "panel.cfg").write_text(f"[Window00]\r\nfile=face.bmp\r\ngauge00={line}\r\n")
    code, _, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    assert code == 0, stderr
    picture = read_png(tmp_path / "out.png")
    x, y, w, h = box
    assert picture[y][x] == OUTLINE and picture[y + h - 1][x + w - 1] == OUTLINE, f"{name}: the outline is not at {box}"
    blobs = ink_blobs(picture, box)
    if want == "none":
        assert blobs == [], f"{name}: ink at {blobs}"
        return
    assert blobs, f"{name}: no label"
    left, top = min(b[0] for b in blobs), min(b[1] for b in blobs)
    right = max(b[2] for b in blobs)
    assert left >= x + 3 and right <= x + w - 4, f"{name}: the label's ink spans columns {left}..{right}, touching the border"
    dots = ellipsis_at(blobs)
    assert (dots is not None) == (want == "shortened"), f"{name}: ellipsis at blob {dots} of {blobs}"
    baseline = blobs[dots][3] if dots is not None else max(b[3] for b in blobs)
    assert baseline - top + 1 >= 9, f"{name}: letters {baseline - top + 1} px high (rows {top}..{baseline})"


# `check` on a panel with one of each fault: each line of the panel.cfg
# below, and the line check must print for it ("" for a line without
# fault).  The gauges folder is make_panel's: the built modules and
# Broken.gau, which is no module; Face.BMP is 200 x 120.
CHECK_LINES = [
    ("[Window00]", ""),
    ("file=Face.BMP", ""),
    ("size_mm=200,150",
     "3: warning: window00 size_mm 200,150 is not the shape of its background Face.BMP (200 x 120 pixels), so every "
     "gauge is stretched: 1.00 pixels a unit across and 0.80 down"),
    ("ident=1", ""),
    (f"gauge00={FUEL}!{FUEL}, 0, 0",
     f"5: note: gauge00 {FUEL}!{FUEL}: no width is given, so it is drawn at the gauge's natural size, 64 x 64 units"),
    (f"gauge01={OIL}!Oil_Gauge, 70, 0, 32",
     f"6: error: gauge01 {OIL}!Oil_Gauge: {OIL}.gau holds the gauge {OIL}, not Oil_Gauge"),
    ("gauge02=Foreign!Thing, 110, 0, 30, 30", "7: error: gauge02 Foreign!Thing: no Foreign.gau in GAUGES"),
    ("gauge03=Broken, 150, 0, 20, 20",
     "8: error: gauge03 Broken: cannot load Broken.gau: the file is truncated: it ends inside the MZ header"),
    (f"gauge04=../Gauges/{OIL}, 0, 70",
     f"9: error: gauge04 module \"../Gauges/{OIL}\" is a path; a gauge line names a module in the gauges folder, "
     "without /, \\ or .."),
    (f"gauge05={OIL}, 40, 40, 32",
     "10: warning: gauge05 overlaps gauge00 (line 5) by 24 x 24 units; it is drawn over it and takes the pointer there\n"
     f"10: note: gauge05 {OIL}: no gauge is named (module!gauge), so the host shows the module's first, {OIL}"),
    (f"gauge06={PROP}, 150, 100, 80",
     "11: warning: gauge06 at 150,100, 80 x 80 units, reaches past the right and bottom edges of window00 (200 x 150 "
     "units), so part of it is not seen\n"
     f"11: note: gauge06 {PROP}: no gauge is named (module!gauge), so the host shows the module's first, {PROP}"),
    (f"gauge07={OIL}, 500, 500",
     "12: warning: gauge07 at 500,500, 64 x 64 units, lies outside window00 (200 x 150 units), so it is never seen\n"
     f"12: note: gauge07 {OIL}: no gauge is named (module!gauge), so the host shows the module's first, {OIL}\n"
     f"12: note: gauge07 {OIL}: no width is given, so it is drawn at the gauge's natural size, 64 x 64 units"),
    (f"gauge08={OIL}, 10", "13: error: gauge08 has no y position (the form is module!gauge, x, y[, w[, h]])"),
    (f"gauge05={OIL}, 0, 100, 20", "14: error: gauge05 is given twice in [Window00] (first at line 10)"),
    # The second window numbered 02: a gap after window00, and no title.
    ("[Window02]", "15: warning: window02 has no Window02= line under [Window Titles]; a window without one is not in "
     "the simulator's View menu\n"
     "15: warning: window02 comes after a gap in the window numbers (no [Window01]); windows are numbered on without a "
     "gap (Window00, Window01, ...), or those after the gap are not in the simulator's View menu"),
    ("size_mm=50,50", ""),
    ("ident=1", "17: warning: window02 ident 1 is window00's too (line 4); the host tells windows apart by their idents"),
    ("file=nothing.bmp", "18: error: window02 background nothing.bmp is not in PANEL"),
    (f"gauge00={SWITCH}, 40, 0", "19: warning: gauge00 at 40,0, 30 x 51 units, reaches past the right and bottom edges "
     "of window02 (50 x 50 units), so part of it is not seen\n"
     f"19: note: gauge00 {SWITCH}: no gauge is named (module!gauge), so the host shows the module's first, {SWITCH}\n"
     f"19: note: gauge00 {SWITCH}: no width is given, so it is drawn at the gauge's natural size, 30 x 51 units"),
    (f"gauge01={OIL}.gau!{OIL}, 0, 0, 10",
     f"20: error: gauge01 {OIL}.gau!{OIL}: no {OIL}.gau.gau in GAUGES: a gauge line names the module without .gau, which "
     f"the host adds itself, so write {OIL}!{OIL}"),
    # A virtual cockpit's section is read as a window's, with its texture.
    ("[Vcockpit01]", "21: warning: vcockpit01 has no texture= line, which names the texture of the aircraft's model "
     "that its gauges are drawn on (texture=$NAME); without one they show nowhere"),
    ("pixel_size=256,128", ""),
    ("size_mm=100,100", "23: warning: vcockpit01 size_mm 100,100 is not the shape of its texture's pixel_size 256,128, "
     "so every gauge is stretched: 2.56 pixels a unit across and 1.28 down"),
    ("gauge00=Wexa_Warn_Oli!Wexa_Warn_Oil, 0, 0, 64",
     "24: error: gauge00 Wexa_Warn_Oli!Wexa_Warn_Oil: no Wexa_Warn_Oli.gau in GAUGES (did you mean Wexa_Warn_Oil?)"),
    (f"gauge01={PROP}!{PROP}, 60, 60, 80", "25: warning: gauge01 at 60,60, 80 x 80 units, reaches past the right and "
     "bottom edges of vcockpit01 (100 x 100 units), so part of it is not seen"),
    ("[Window Titles]", ""),
    ("window00=Main", ""),
]


def check_panel(panel, *args):
    proc = subprocess.run([BENCH, "check", str(panel), *args], capture_output=True, text=True, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


def test_check_reports_every_fault_in_one_run(tmp_path):
    panel = make_panel(tmp_path)
    (panel / "panel.cfg").write_text("".join(line + "\r\n" for line, _ in CHECK_LINES))
    code, stdout, stderr = check_panel(panel)
    cfg = f"{panel}/panel.cfg"
    want = [f"{cfg}:{finding}".replace("GAUGES", str(tmp_path / "Gauges")).replace("PANEL", str(panel))
            for _, found in CHECK_LINES if found for finding in found.split("\n")]
    got = stdout.splitlines()
    for line, expected in zip(got, want):
        assert line == expected
    assert got[:-1] == want
    assert got[-1] == f"{cfg}: 9 errors, 11 warnings, 7 notes"
    assert (code, stderr) == (1, "")


def test_check_is_clean_on_the_sample_panel():
    for args in [[], ["--strict"]]:
        code, stdout, stderr = check_panel(ROOT / "resources" / "panel", "--gauges", str(DIST), *args)
        assert (code, stdout, stderr) == (
            0, f"{ROOT}/resources/panel/panel.cfg: no problems (1 window, 4 gauges, gauges from {DIST})\n", ""), args


# Exit codes: errors count; warnings only with --strict; notes never (the
# fixture's lines leave out 1 width and 2 gauge names: 3 notes).
CHECK_EXITS = [
    ("clean", "", [], 0, "no problems (1 window, 5 gauges, gauges from GAUGES); 3 notes"),
    ("notes, strict", "", ["--strict"], 0, "no problems (1 window, 5 gauges, gauges from GAUGES); 3 notes"),
    ("a warning", f"gauge05={OIL}!{OIL}, 500, 500, 64\r\n", [], 0, "0 errors, 1 warning, 3 notes"),
    ("a warning, strict", f"gauge05={OIL}!{OIL}, 500, 500, 64\r\n", ["--strict"], 1,
     "0 errors, 1 warning, 3 notes (--strict: warnings count)"),
    ("an error", "gauge05=Nowhere, 1, 1\r\n", [], 1, "1 error, 0 warnings, 3 notes"),
]


@pytest.mark.parametrize("name,extra,args,code,summary", CHECK_EXITS, ids=[r[0] for r in CHECK_EXITS])
def test_check_exit_codes(name, extra, args, code, summary, tmp_path):
    panel = make_panel(tmp_path)
    cfg = panel / "panel.cfg"
    # The fixture's two gauges that cannot run are taken out: a clean start.
    text = cfg.read_bytes().decode("cp1252")
    text = with_line(with_line(text, "gauge03=Foreign!Thing, 4, 80, 60, 30\r\n", ""), "gauge04=Broken!Broken, 180, 4, 16\r\n", "")
    cfg.write_bytes((text + f"gauge03={PROP}, 4, 80, 30\r\ngauge04={FUEL}, 180, 4, 16\r\n" + extra).encode("cp1252"))
    got_code, stdout, stderr = check_panel(panel, *args)
    last = stdout.splitlines()[-1]
    assert (got_code, last, stderr) == (code, f"{cfg}: " + summary.replace("GAUGES", str(tmp_path / "Gauges")), ""), stdout


def test_check_command_line_faults(tmp_path):
    panel = make_panel(tmp_path)
    rows = [
        ([str(tmp_path / "nowhere")], 1, f"cannot open {tmp_path / 'nowhere'}: there is no such file\n"),
        ([str(panel), "--window", "4"], 1, f"{panel}/panel.cfg has no window 4 (its windows: window00)\n"),
        ([str(panel), "--gauges", str(tmp_path / "none")], 1, f"the gauges folder {tmp_path / 'none'} does not exist\n"),
        ([], 2, "gaugebench: check needs a panel folder or panel.cfg\n"),
        ([str(panel), "--strcit"], 2, "gaugebench: unknown option --strcit (did you mean --strict?)\n"),
    ]
    for args, want_code, want in rows:
        proc = subprocess.run([BENCH, "check", *args], capture_output=True, text=True, timeout=60)
        assert proc.returncode == want_code and proc.stderr.startswith(want), f"{args}: exit {proc.returncode}, {proc.stderr!r}"


# A panel.cfg as a real aircraft has it (tests/gauges/fixtures): 30 lines of
# the host's own and other packs' gauges from six modules, present in the
# Gauges folder as such modules are (stand-ins built as ordinary compilers
# build gauges, and one cabinet of XML gauges), beside the Wexa gauges,
# two of whose lines are wrong; and a virtual cockpit with one gauge.  It
# lies in a simulator's folders, as the simulator reads it:
# FS2002/Aircraft/Skyhawk/panel/panel.cfg, the gauges in FS2002/Gauges.
REALISTIC_AIRCRAFT = Path(__file__).parent / "fixtures" / "realistic_aircraft"
STAND_INS = {"Cessna": "other_pack_runtime", "Cessna172": "other_pack_imports", "SimIcons": "other_pack_runtime",
             "Magnetic_Compass": "other_pack_imports", "Bendix_King_Radio": "other_pack_imports"}


def realistic_aircraft(root):
    """root/FS2002 as a simulator's folders; returns the aircraft's panel folder."""
    simulator = root / "FS2002"
    panel, gauges = simulator / "Aircraft" / "Skyhawk" / "panel", simulator / "Gauges"
    shutil.copytree(REALISTIC_AIRCRAFT, panel)
    bmp(panel / "panel_background.bmp", (256, 192), FACE)
    (simulator / "FS2002.exe").write_bytes(b"MZ")  # the simulator's program, never run
    gauges.mkdir()
    for name in ALL_GAUGES:
        shutil.copy(module(name), gauges)
    for name, stand_in in STAND_INS.items():
        shutil.copy(OTHER_PACK_FIXTURES / f"{stand_in}.gau", gauges / f"{name}.gau")
    (gauges / "Acme_Avionics.cab").write_bytes(b"MSCF\0\0\0\0" + bytes(56))
    return panel


OTHER_PACK = "not checked: a gauge of another pack, which the bench cannot run: "


def test_check_on_a_realistic_aircraft_gives_its_two_errors_and_notes(tmp_path):
    panel = realistic_aircraft(tmp_path)
    gauges = tmp_path / "FS2002" / "Gauges"
    cfg = f"{panel}/panel.cfg"
    code, stdout, stderr = check_panel(panel, "--strict")
    lines = stdout.splitlines()
    assert [line for line in lines if ": error: " in line or ": warning: " in line] == [
        f"{cfg}:49: error: gauge25 Wexa_Warn_Oli!Wexa_Warn_Oil: no Wexa_Warn_Oli.gau in {gauges} (did "
        "you mean Wexa_Warn_Oil?)",
        f"{cfg}:51: error: gauge27 Wexa_Prop_Control!Prop_Knob: Wexa_Prop_Control.gau holds the gauge "
        "Wexa_Prop_Control, not Prop_Knob"], stdout
    notes = [line for line in lines if ": note: " in line]
    # Each gauge of another pack in its windows and its virtual cockpit, in
    # a panel builder's words.
    assert len(notes) == 31 and all(OTHER_PACK in n for n in notes), notes
    for line in [
            f"{cfg}:23: note: gauge00 Cessna!Airspeed: {OTHER_PACK}it keeps data for each thread, as a compiler's "
            "run-time library does",
            f"{cfg}:29: note: gauge06 Cessna172!Tachometer: {OTHER_PACK}it calls GetTickCount of KERNEL32.dll, which "
            "the bench does not provide",
            f"{cfg}:71: note: gauge00 Acme_Avionics!GPS_Moving_Map: {OTHER_PACK}Acme_Avionics.cab is a cabinet of XML "
            "gauges",
            f"{cfg}:79: note: gauge00 Cessna!Airspeed: {OTHER_PACK}it keeps data for each thread, as a compiler's "
            "run-time library does"]:
        assert line in notes, notes
    assert not any("TLS" in line or "import" in line for line in lines), stdout
    assert (code, lines[-1], stderr) == (1, f"{cfg}: 2 errors, 0 warnings, 31 notes", "")
    # The two lines put right: no problems, even --strict, for notes do not count.
    text = (panel / "panel.cfg").read_bytes()
    (panel / "panel.cfg").write_bytes(text.replace(b"Wexa_Warn_Oli!", b"Wexa_Warn_Oil!").replace(b"!Prop_Knob", b""))
    code, stdout, stderr = check_panel(panel, "--strict")
    lines = stdout.splitlines()
    assert (code, lines[-1], stderr) == (
        0, f"{cfg}: no problems (3 windows, 1 virtual cockpit, 35 gauges, gauges from {gauges}); 32 notes", ""), stdout
    assert f"{cfg}:51: note: gauge27 Wexa_Prop_Control: no gauge is named (module!gauge), so the host shows the " \
           "module's first, Wexa_Prop_Control" in lines, stdout


def serve_first_lines(panel, *args, cwd=None):
    """What `serve --panel` prints up to its address, and then it is stopped."""
    proc = subprocess.Popen([BENCH, "serve", "--panel", str(panel), "--port", "0", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, cwd=cwd)
    try:
        lines = [proc.stdout.readline()]
        while not lines[-1].startswith("gaugebench: serving"):
            lines.append(proc.stdout.readline())
            assert lines[-1], (lines, proc.stderr.read())
    finally:
        proc.terminate()
        _, stderr = proc.communicate(timeout=10)
    return [line.rstrip("\n") for line in lines], stderr


# Where check, panel and serve --panel find the gauges of a panel in a
# simulator's folders: a change to the realistic aircraft's folders, the
# panel as named (from the simulator's folder), and the folder they must
# take: the simulator's Gauges before any other, one beside the panel's
# folder, or the build's own, said first.
def add_gauges_beside(root):
    shutil.copytree(root / "FS2002" / "Gauges", root / "FS2002" / "Aircraft" / "Skyhawk" / "Gauges")


def letter_cases(root):
    (root / "FS2002" / "Aircraft").rename(root / "FS2002" / "AIRCRAFT")
    (root / "FS2002" / "Gauges").rename(root / "FS2002" / "gauges")


GAUGES_FOLDERS = [
    ("the panel folder", None, "Aircraft/Skyhawk/panel", "FS2002/Gauges"),
    ("its panel.cfg", None, "Aircraft/Skyhawk/panel/panel.cfg", "FS2002/Gauges"),
    ("'.' from the panel folder", None, ".", "FS2002/Gauges"),
    ("a Gauges folder in the aircraft's folder too", add_gauges_beside, "Aircraft/Skyhawk/panel", "FS2002/Gauges"),
    ("folders named in other letter cases", letter_cases, "AIRCRAFT/Skyhawk/panel", "FS2002/gauges"),
    ("the simulator without its Gauges, one beside the panel's folder",
     lambda root: shutil.move(root / "FS2002" / "Gauges", root / "FS2002" / "Aircraft" / "Skyhawk" / "Gauges"),
     "Aircraft/Skyhawk/panel", "FS2002/Aircraft/Skyhawk/Gauges"),
    ("no Gauges folder at all", lambda root: shutil.rmtree(root / "FS2002" / "Gauges"), "Aircraft/Skyhawk/panel",
     None),
]


@pytest.mark.parametrize("name,change,named,found", GAUGES_FOLDERS, ids=[r[0] for r in GAUGES_FOLDERS])
def test_the_gauges_are_found_where_the_simulator_has_them(name, change, named, found, tmp_path):
    panel = realistic_aircraft(tmp_path)
    if change:
        change(tmp_path)
    simulator = tmp_path / "FS2002"
    cwd = panel if named == "." else simulator
    # As the commands name the file: the way it was given.
    shown = named if named.endswith(".cfg") else f"{named}/panel.cfg"
    check = subprocess.run([BENCH, "check", named], capture_output=True, text=True, timeout=60, cwd=cwd)
    lines = check.stdout.splitlines()
    drawn = subprocess.run([BENCH, "panel", named, "--window", "0", "--png", str(tmp_path / "p.png")],
                           capture_output=True, text=True, timeout=60, cwd=cwd)
    served, _ = serve_first_lines(named, cwd=cwd)
    if found is None:
        said = (f"the gauges are the build's own, from {DIST}: there is no Gauges folder in the simulator's folder "
                f"{simulator} (two above the aircraft's) nor beside the panel's folder (--gauges DIR names another)")
        assert lines[0] == f"{shown}: note: {said}", lines[:2]
        assert drawn.stderr.splitlines()[0] == f"{shown}: note: {said}", drawn.stderr
        assert served[0] == f"gaugebench: window00 of {shown}; {said}", served
        return
    gauges = tmp_path / found
    # The two Wexa lines that are wrong, and no other error: the other
    # packs' gauges are there.
    assert [line.split(": ", 2)[1] for line in lines if ": error: " in line] == ["error", "error"], lines
    assert lines[-1] == f"{shown}: 2 errors, 0 warnings, 31 notes", lines
    assert f"no Wexa_Warn_Oli.gau in {gauges} (did you mean Wexa_Warn_Oil?)" in check.stdout, lines
    assert drawn.returncode == 0 and f"(no Wexa_Warn_Oli.gau in {gauges} (did you mean Wexa_Warn_Oil?))" in drawn.stdout
    assert ": note: " not in drawn.stderr, drawn.stderr
    whose = "the simulator's" if found.count("/") == 1 else "beside the panel's folder"
    # Two of the four Wexa gauges are drawn: the others are the wrong lines.
    assert served == [f"gaugebench: window00 of {shown}, gauges from {gauges} ({whose})"] + served[1:-1] + [
        served[-1]] and served[-1].startswith("gaugebench: serving 2 gauges at "), served


# What `panel` refuses, `check` gives as an error too, with the same
# sentence: each row a module for the gauges folder, the panel.cfg, and the
# error (a regular expression) after "PANEL/panel.cfg:".
PLACES_OF_THE_LARGEST = "".join(f"gauge{i}=limits_gauge, {(i * 37) % 7000}, {(i * 91) % 7000}\r\n" for i in range(3000))
AS_PANEL_REFUSES = [
    ("a kill routine that never returns", CONTRACT_FIXTURES / "breaks_kill_never_returns.gau",
     f"[Window00]\r\nsize_mm=200,100\r\ngauge00={OIL}, 100, 0\r\n"
     "gauge01=breaks_kill_never_returns!contract_gauge, 0, 0, 90\r\n",
     re.escape("4: error: gauge01 breaks_kill_never_returns!contract_gauge: breaks_kill_never_returns: never_returns "
               "(gauge kill) did not return within 50000000 instructions (stopped at ") + "0x[0-9a-f]{8}\\)"),
    ("3000 places of a 1024 x 1024 gauge, past the drawing budget", LARGEST_GAUGE,
     "[Window00]\r\nsize_mm=8192,8192\r\n" + PLACES_OF_THE_LARGEST,
     re.escape("67: error: gauge64 takes what the panel draws to 135266304 pixels (each window's own and what shows "
               "of each gauge), more than the 134217728 the bench draws in one run")),
]


@pytest.mark.parametrize("name,extra,text,error", AS_PANEL_REFUSES, ids=[r[0] for r in AS_PANEL_REFUSES])
def test_check_finds_what_panel_refuses(name, extra, text, error, tmp_path):
    panel = make_panel(tmp_path)
    shutil.copy(extra, tmp_path / "Gauges")
    (panel / "panel.cfg").write_text(text)
    code, stdout, _ = check_panel(panel, "--strict")
    errors = [line for line in stdout.splitlines() if ": error: " in line]
    assert code == 1 and len(errors) == 1, f"{name}: {stdout[-2000:]}"
    assert re.fullmatch(re.escape(f"{panel}/panel.cfg:") + error, errors[0]), errors[0]
    code, _, stderr = draw_panel(panel, "--png", str(tmp_path / "out.png"))
    sentence = errors[0].split(": error: ", 1)[1].split(": ", 1)[1] if name.startswith("a kill") else errors[0]
    assert code == 1 and sentence in stderr, f"{name}: panel said {stderr[-2000:]!r}"


def test_check_lists_repeated_warnings_up_to_a_limit(tmp_path):
    """5000 lamps on one another, each line without a gauge name, and 5000
    lines of a module that is not there: one finding of a kind for each of
    the first 100 lines, then one line that counts the rest; the summary
    counts them all."""
    panel = make_panel(tmp_path)
    (panel / "panel.cfg").write_text("[Window00]\r\nsize_mm=1000,1000\r\n" +
                                     "".join(f"gauge{i}={OIL}, {i % 10}, {i % 7}, 64\r\n" for i in range(5000)) +
                                     "".join(f"gauge{i}=Nowhere!x, 900, 900\r\n" for i in range(5000, 10000)) +
                                     "[Window Titles]\r\nwindow00=Lamps\r\n")
    code, stdout, stderr = check_panel(panel)
    lines = stdout.splitlines()
    cfg = f"{panel}/panel.cfg"
    assert (code, stderr, len(lines)) == (1, "", 3 * 101 + 1), lines[:3] + lines[-3:]
    assert lines[1] == f"{cfg}:4: warning: gauge1 overlaps gauge0 (line 3) by 63 x 63 units; it is drawn over it and " \
                       "takes the pointer there"
    counted = [line for line in lines if "not listed one by one" in line]
    assert counted == [
        f"{cfg}:103: note: gauge100 and 4899 more gauge lines after it: no gauge is named either, not listed one by one "
        "(the first 100 of this kind are)",
        f"{cfg}:104: warning: gauge101 and 4898 more gauges after it also overlap gauges before them in window00 (1000 "
        "x 1000 units), not listed one by one (the first 100 of this kind are)",
        f"{cfg}:5103: error: gauge5100 and 4899 more gauge lines after it: naming Nowhere too, not listed one by one "
        "(the first 100 of this kind are)"], counted
    assert lines[-1] == f"{cfg}: 5000 errors, 4999 warnings, 5000 notes"


# A module that runs its first update as it should and writes over the
# host's service table on every later one, beside a healthy lamp: the bad
# gauge stops (named, its place an outline saying why) and the lamp goes on
# exactly as it does alone.
BAD = "breaks_service_table_later"
BAD_FAULT = (re.escape(f"{BAD}: writes_the_service_table_later (gauge update) faulted at ") + "0x[0-9a-f]{8}" +
             re.escape(": write to the host's memory at 0x00020000, which a module may only read"))
ISOLATION_CFG = ("[Window00]\r\nsize_mm=200,100\r\n" + f"gauge00={BAD}!contract_gauge, 0, 0, 90\r\n"
                 f"gauge01={OIL}!{OIL}, 100, 0, 90\r\n[Window Titles]\r\nwindow00=Isolation\r\n")
LAMP_STEPS = f"gauge {OIL}\nset {var(OIL)} 0\nupdate\n"


def isolation_panel(root, with_bad=True):
    panel, gauges = root / "Panel", root / "Gauges"
    panel.mkdir()
    gauges.mkdir()
    shutil.copy(module(OIL), gauges)
    shutil.copy(CONTRACT_FIXTURES / f"{BAD}.gau", gauges)
    text = ISOLATION_CFG if with_bad else ISOLATION_CFG.replace(f"gauge00={BAD}!contract_gauge, 0, 0, 90\r\n", "")
    (panel / "panel.cfg").write_text(text)
    return panel


ISOLATION_ROWS = [
    # (name, script before the lamp's steps, where the fault is told, lines of the script skipped); a
    # host variable is the host's, so setting it runs whichever gauge is chosen
    ("its second update, while the panel draws", f"gauge {BAD}\nupdate\n", "", []),
    ("a step of the script", f"gauge {BAD}\nupdate\nupdate\nupdate\nset {var(OIL)} 1\n", "s.txt:3: ", [4]),
]


@pytest.mark.parametrize("name,bad_steps,where,skipped", ISOLATION_ROWS, ids=[r[0] for r in ISOLATION_ROWS])
def test_a_gauge_that_faults_stops_and_the_others_go_on(name, bad_steps, where, skipped, tmp_path):
    (tmp_path / "alone").mkdir()
    alone = isolation_panel(tmp_path / "alone", with_bad=False)
    (tmp_path / "alone" / "s.txt").write_text(LAMP_STEPS)
    code, _, stderr = draw_panel(alone, "s.txt", "--png", "alone.png", cwd=tmp_path / "alone")
    assert (code, stderr) == (0, "")

    panel = isolation_panel(tmp_path)
    (tmp_path / "s.txt").write_text(bad_steps + LAMP_STEPS)
    code, stdout, stderr = draw_panel(panel, "s.txt", "--png", "both.png", "--trace", "t.jsonl", cwd=tmp_path)
    assert code == 1, stderr
    assert re.fullmatch(re.escape(where) + BAD_FAULT + "\n", stderr), stderr
    assert re.search(re.escape(f"  gauge00 {BAD}!contract_gauge: an outline (stopped: ") + BAD_FAULT + "\\)\n", stdout), stdout
    trace = [json.loads(line) for line in (tmp_path / "t.jsonl").read_text().splitlines()]
    assert [t["line"] for t in trace if "skipped" in t] == skipped
    assert sum("stopped" in t for t in trace) == 1
    # The lamp's half of the panel, pixel for pixel as when it is alone.
    both, lamp = read_png(tmp_path / "both.png"), read_png(tmp_path / "alone" / "alone.png")
    assert [row[100:] for row in both] == [row[100:] for row in lamp]
    assert [row[:100] for row in both] != [row[:100] for row in lamp]  # the outline


def test_serve_panel_stops_the_faulting_gauge_and_serves_the_rest(tmp_path):
    panel = isolation_panel(tmp_path)
    proc = subprocess.Popen([BENCH, "serve", "--panel", str(panel), "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        while not (line := proc.stdout.readline()).startswith("gaugebench: serving"):
            assert line, proc.stderr.read()
        url = line.split(" at ")[1].split("/ ")[0]

        def state():
            with urllib.request.urlopen(url + "/api/state", timeout=10) as answer:
                return json.load(answer)

        def post(path, body):
            request = urllib.request.Request(url + path, json.dumps(body).encode(),
                                             {"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    return answer.status, json.load(answer)
            except urllib.error.HTTPError as e:
                return e.code, json.load(e)

        deadline = time.monotonic() + 20
        while "stopped" not in state()["gauges"][BAD]:
            assert time.monotonic() < deadline, state()
            time.sleep(0.05)
        gauges = state()["gauges"]
        assert re.fullmatch(BAD_FAULT, gauges[BAD]["stopped"]), gauges
        assert "stopped" not in gauges[OIL], gauges
        # The lamp still follows the oil pressure; the stopped gauge says why it cannot take a click.
        lit_at = gauges[OIL]["changed_at"]
        assert post("/api/variable", {"var": var(OIL), "value": 5000})[0] == 200
        while state()["gauges"][OIL]["changed_at"] == lit_at:
            assert time.monotonic() < deadline, state()
            time.sleep(0.05)
        status, answer = post("/api/pointer", {"gauge": BAD, "x": 3, "y": 3, "action": "click"})
        assert status == 409 and re.fullmatch(f"{BAD} has stopped: " + BAD_FAULT, answer["error"]), answer
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_a_gauge_that_faults_as_it_starts_is_served_as_an_outline_and_checked_as_an_error(tmp_path):
    panel = isolation_panel(tmp_path)
    shutil.copy(CONTRACT_FIXTURES / "breaks_service_table.gau", tmp_path / "Gauges")
    cfg = panel / "panel.cfg"
    cfg.write_text(cfg.read_text().replace(f"gauge00={BAD}!", "gauge00=breaks_service_table!"))
    proc = subprocess.Popen([BENCH, "serve", "--panel", str(panel), "--port", "0"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    try:
        lines = [proc.stdout.readline()]
        while not lines[-1].startswith("gaugebench: serving"):
            lines.append(proc.stdout.readline())
            assert lines[-1], (lines, proc.stderr.read())
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    first_fault = BAD_FAULT.replace(BAD, "breaks_service_table").replace("_later", "")
    assert re.fullmatch(re.escape("  gauge00 breaks_service_table!contract_gauge: an outline (stopped: ") + first_fault +
                        "\\)\n", lines[1]), lines
    assert lines[2].startswith("gaugebench: serving 1 gauge at "), lines
    check = subprocess.run([BENCH, "check", str(panel)], capture_output=True, text=True, timeout=60)
    assert check.returncode == 1, check
    assert re.fullmatch(re.escape(f"{cfg}:3: error: gauge00 breaks_service_table!contract_gauge: ") + first_fault +
                        re.escape(f"\n{cfg}: 1 error, 0 warnings\n"), check.stdout), check.stdout
