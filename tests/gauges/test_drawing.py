"""What the bench draws and what it adds for previews: frames of the built
modules compared pixel by pixel with a composition of their own bitmaps
(read here with an independent PE reader), the needle's angle, panel
lighting, the png step, the aircraft model, `stats` and `previews`."""
import math
import os
import struct
import subprocess
import zlib
from pathlib import Path

import pefile
import pytest

from bench import BENCH, FUEL, GAUGES, LAMPS, OIL, PROP, SWITCH, ROOT, calls, events, module, run, unfilter, var

PANEL = (72, 76, 80)       # the panel behind the gauges
DIM = (115, 102, 84)       # panel lighting: each channel times DIM / 256, rounded
BACKGROUND, ICON, NEEDLE = 0x1000, 0x2000, 0x3000
LEVER_UP = 0x2003


def dimmed(c):
    return tuple((v * f + 128) >> 8 for v, f in zip(c, DIM))


def bitmaps(gauge):
    """{id: (width, height, rows of (r, g, b))} from the module's resources."""
    pe = pefile.PE(module(gauge))
    out = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != 2:
            continue
        for rid in rtype.directory.entries:
            entry = rid.directory.entries[0].data.struct
            dib = pe.get_data(entry.OffsetToData, entry.Size)
            w, h = struct.unpack_from("<ii", dib, 4)
            palette = [tuple(dib[40 + 4 * i:43 + 4 * i][::-1]) for i in range(256)]
            stride = (w + 3) // 4 * 4
            bits = dib[40 + 1024:]
            rows = [[palette[bits[(h - 1 - y) * stride + x]] for x in range(w)] for y in range(h)]
            out[rid.id] = (w, h, rows)
    return out


def compose(size, layers, light=False):
    """The panel, then each (bitmap, bright) layer with its pure black left out."""
    w, h = size
    panel = dimmed(PANEL) if light else PANEL
    frame = [[panel] * w for _ in range(h)]
    for (bw, bh, rows), bright in layers:
        for y in range(min(h, bh)):
            for x in range(min(w, bw)):
                c = rows[y][x]
                if c != (0, 0, 0):
                    frame[y][x] = c if bright or not light else dimmed(c)
    return frame


def read_png(path):
    """Rows of (r, g, b) from an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG file"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack_from(">IIBB", body)
            assert depth == 8 and colour in (2, 6), f"{path}: depth {depth}, colour type {colour}"
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    return [[px[:3] for px in row] for row in unfilter(raw, w, h, bpp)]


def frame_of(gauge, script, tmp_path, *options):
    """Runs `script` and then draws a frame; returns its pixels and the trace."""
    trace = run(gauge, script + "draw\npng frame.png\n", "--png-dir", str(tmp_path), *options)
    return read_png(tmp_path / "frame.png"), trace


def differences(got, want):
    bad = [(x, y, got[y][x], want[y][x]) for y in range(len(want)) for x in range(len(want[0]))
           if got[y][x] != want[y][x]]
    size = (len(got[0]), len(got)) if got else (0, 0)
    return f"{len(bad)} pixels differ (frame {size}), first: {bad[:4]}" if bad or size != (len(want[0]), len(want)) \
        else ""


# gauge, pressure variable, pressure (psf), panel light on, lamp lit
LAMP_FRAMES = [
    (FUEL, var(FUEL), "1151.0", False, True),
    (FUEL, var(FUEL), "1152.0", False, False),
    (FUEL, var(FUEL), "0.0", True, True),
    (FUEL, var(FUEL), "1440.0", True, False),
    (OIL, var(OIL), "2879.0", False, True),
    (OIL, var(OIL), "2880.0", True, False),
    (OIL, var(OIL), "nan", True, True),
]


@pytest.mark.parametrize("gauge,var,pressure,light,lit", LAMP_FRAMES)
def test_lamp_frames(gauge, var, pressure, light, lit, tmp_path):
    pictures = bitmaps(gauge)
    layers = [(pictures[BACKGROUND], False)] + ([(pictures[ICON], True)] if lit else [])
    want = compose((64, 64), layers, light)
    got, _ = frame_of(gauge, f"{'light on' if light else ''}\ninstall\nset {var} {pressure}\nupdate\n", tmp_path)
    assert differences(got, want) == "", f"{gauge} at {pressure} psf, light {'on' if light else 'off'}"


# boost_pump -> the lever picture shown
SWITCH_FRAMES = [("0.0", ICON), ("1.0", LEVER_UP), ("0.99", ICON), ("7.0", LEVER_UP), ("-3.0", ICON),
                 ("nan", ICON)]


@pytest.mark.parametrize("pump,picture", SWITCH_FRAMES)
@pytest.mark.parametrize("light", [False, True])
def test_switch_frames(pump, picture, light, tmp_path):
    pictures = bitmaps(SWITCH)
    want = compose((30, 51), [(pictures[BACKGROUND], False), (pictures[picture], False)], light)
    got, _ = frame_of(SWITCH, f"{'light on' if light else ''}\ninstall\nset {var(SWITCH)} {pump}\nupdate\n", tmp_path)
    assert differences(got, want) == "", f"boost_pump = {pump}, light {'on' if light else 'off'}"


@pytest.mark.parametrize("light", [False, True])
def test_pulled_knob_hides_the_needle(light, tmp_path):
    pictures = bitmaps(PROP)
    want = compose((160, 160), [(pictures[BACKGROUND], False), (pictures[ICON], False)], light)
    got, _ = frame_of(PROP, f"{'light on' if light else ''}\ninstall\nmouse 80 90\nupdate\n", tmp_path)
    assert differences(got, want) == "", f"pulled knob, light {'on' if light else 'off'}"


def bearing(dx, dy):
    """Degrees of a direction on the picture: 0 up, clockwise positive."""
    return math.degrees(math.atan2(dx, -dy))


# lever value -> updates to let the knob turn 9 degrees at a time
KNOB_VALUES = [("0.0", 1), ("4096.0", 6), ("8192.0", 11), ("12288.0", 16), ("16384.0", 21), ("20000.0", 21),
               ("-61439.0", 1)]


@pytest.mark.parametrize("lever,updates", KNOB_VALUES)
def test_knob_index_dot_follows_the_lever(lever, updates, tmp_path):
    # The calibration points (80, 160) for 0 and (80, 0) for 16384, seen from
    # the needle's position (83, 80); the value callback caps at 16384.
    low, high = bearing(80 - 83, 160 - 80), bearing(80 - 83, 0 - 80)
    value = min(max(float(lever), 0.0), 16384.0)
    angle = low + (high - low) * value / 16384.0
    # The picture points from its pivot (80, 80) to (160, 80), to the right;
    # its index dot sits at (114, 81) in the picture.
    turn = math.radians(angle - bearing(160 - 80, 0))
    dx, dy = 114 - 80, 81 - 80
    want = (83 + dx * math.cos(turn) - dy * math.sin(turn), 80 + dx * math.sin(turn) + dy * math.cos(turn))

    got, _ = frame_of(PROP, "install\n" + f"set {var(PROP, 'prop_lever')} {lever}\n" + "update\n" * updates, tmp_path)
    placard = compose((160, 160), [(bitmaps(PROP)[BACKGROUND], False)])
    dot = [(x, y) for y in range(160) for x in range(160)
           if got[y][x] != placard[y][x] and min(got[y][x]) > 180 and math.hypot(x - 83, y - 80) < 45]
    assert len(dot) > 20, f"lever {lever}: {len(dot)} index dot pixels"
    centre = (sum(x for x, _ in dot) / len(dot), sum(y for _, y in dot) / len(dot))
    assert math.dist(centre, want) < 1.5, f"lever {lever}: index dot at {centre}, expected near {want}"


# script -> the one error line expected on stderr
STEP_ERRORS = [
    ("install\npng x.png\n", "-:2: png: no frame has been drawn yet (a draw step makes one)"),
    ("png\n", "-:1: png: missing argument (usage: png FILE [CAPTION [| SUBCAPTION]])"),
    ("install\ndraw\npng /nonexistent-dir/x.png\n",
     "-:3: cannot write /nonexistent-dir/x.png: No such file or directory"),
    ("light dim\n", "-:1: light: \"dim\" is not on or off"),
    ("model\n", "-:1: model: missing arguments (usage: model on|off)"),
    ("model on now\n", "-:1: model: unexpected \"now\" (usage: model on|off)"),
    ("draw\n", "-:1: warning: draw: the gauge is not installed (no install step has run); the host calls a gauge only "
              "between its install and its kill\n-:1: Wexa_Warn_Oil: element_list_plot: element 0x"),
]


@pytest.mark.parametrize("script,error", STEP_ERRORS)
def test_step_errors(script, error):
    _, code, stderr = run(OIL, script, check=False)
    assert code == 1 and stderr.startswith(error), f"script {script!r}: exit {code}, stderr {stderr!r}"


def model_lines(trace):
    return [(t["var"], t["value"]) for t in trace if t.get("model") == "set"]


def test_model_is_off_unless_turned_on():
    trace = run(SWITCH, "install\nmouse 15 25\nupdate\nflags\n")
    assert model_lines(trace) == []


def test_model_toggles_the_boost_pump(tmp_path):
    trace = run(SWITCH, "model on\ninstall\nmouse 15 25\nmouse 15 25\nmouse 15 25\n")
    pump = var(SWITCH)
    assert model_lines(trace) == [(pump, 1.0), (pump, 0.0), (pump, 1.0)]
    pictures = bitmaps(SWITCH)
    got, _ = frame_of(SWITCH, "model on\ninstall\nmouse 15 25\nupdate\n", tmp_path)
    want = compose((30, 51), [(pictures[BACKGROUND], False), (pictures[LEVER_UP], False)])
    assert differences(got, want) == "", "lever after one click and an update"


def test_model_moves_the_lever_and_feathers():
    trace = run(PROP, "model on\ninstall\nmouse 20 72 0x00800000\nmouse 80 90\n" + "update\n" * 6)
    lever_event, lever, feathered = GAUGES[PROP].sends[0], var(PROP, "prop_lever"), var(PROP, "prop_feathered")
    feather = [e for e in events(trace) if e == (lever_event, -61439)]
    assert len(feather) == 3, f"feather value sent {len(feather)} times: {events(trace)}"
    assert model_lines(trace) == [(lever, 8192.0), (lever, 0.0), (lever, 0.0), (lever, 0.0), (feathered, 1.0)]
    # Unfeathering: the lever from the strip after pushing the knob back in.
    trace = run(PROP, "model on\ninstall\nmouse 80 90\n" + "update\n" * 4 + "mouse 80 90\nmouse 20 20 0x00800000\n")
    assert model_lines(trace)[-3:] == [(feathered, 1.0), (lever, 16384.0), (feathered, 0.0)]


def test_stats_sizes_and_counts_agree_with_other_readers():
    out = subprocess.run([BENCH, "stats", module(FUEL)], capture_output=True, text=True, timeout=60, check=True).stdout
    sizes = {line.split()[0]: int(line.split()[1]) for line in out.splitlines()[1:6]
             if line.startswith("  ") and len(line.split()) >= 2 and line.split()[1].isdigit()}
    pe = pefile.PE(module(FUEL))
    rsrc = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".rsrc"][0]
    assert sizes["resources"] == rsrc.SizeOfRawData, out
    assert sum(sizes.values()) == Path(module(FUEL)).stat().st_size, out
    update = [line for line in out.splitlines() if line.strip().startswith("gauge update")]
    own = float(update[0].split()[4])  # gauge update ADDRESS CALLS INSTR ...
    trace = run(FUEL, "install\nupdate\n", "--count")
    counted = [t["instructions"] for t in trace if "instructions" in t][-1]
    assert own == counted, f"stats says {own} instructions for update, run --count says {counted}"


# kind -> the still pictures previews/ draws of it
STILLS = {"pressure_lamp": 4, "prop_control": 5, "boost_pump_switch": 3}


def test_previews_write_every_picture_and_the_sheet(tmp_path):
    proc = subprocess.run([BENCH, "previews", str(ROOT / "previews"), str(Path(module(FUEL)).parent), str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    # Pictures are named for the gauge's preview prefix, the lamps' stills
    # "lamp-" for all of them.
    sizes = {g.preview: g.size[0] for g in GAUGES.values()} | {"lamp": GAUGES[LAMPS[0]].size[0]}
    pictures = sorted(p for p in tmp_path.glob("*.png") if p.name != "contact-sheet.png")
    # each kind's stills once (all lamps' are the first lamp's) and an animation of each gauge
    want = sum(STILLS[kind] for kind in {g.kind for g in GAUGES.values()}) + len(GAUGES)
    assert len(pictures) == want, [p.name for p in pictures]
    for p in pictures:
        assert len(read_png(p)[0]) == sizes[p.name.split("-")[0]], p.name
    assert len(read_png(tmp_path / "contact-sheet.png")) > 1000


def write_png(path, w, h, color):
    """A w x h RGB PNG of one colour."""
    raw = b"".join(b"\0" + bytes(color) * w for _ in range(h))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def test_previews_add_a_picture_on_a_row_of_its_own(tmp_path):
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    (scripts / "Wexa_Warn_Fuel_Press.txt").write_text("install\nupdate\ndraw\npng fuel.png Fuel\n")
    modules = str(Path(module(FUEL)).parent)
    plain, added = tmp_path / "plain", tmp_path / "added"
    assert subprocess.run([BENCH, "previews", str(scripts), modules, str(plain)], capture_output=True).returncode == 0
    write_png(tmp_path / "panel.png", 96, 40, (10, 200, 30))
    proc = subprocess.run([BENCH, "previews", str(scripts), modules, str(added),
                           "--add", str(tmp_path / "panel.png"), "Sample panel | drawn elsewhere"],
                          capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    before, after = read_png(plain / "contact-sheet.png"), read_png(added / "contact-sheet.png")
    # Two rows more (cell 320 + caption 41 + margin 16 each), same width.
    assert len(after[0]) == len(before[0]) and len(after) == len(before) + 2 * 377, (len(after), len(before))
    green = [(x, y) for y, row in enumerate(after) for x, c in enumerate(row) if c[:3] == (10, 200, 30)]
    xs, ys = {x for x, _ in green}, {y for _, y in green}
    # Enlarged by the whole factor that fits the row's cell, 1664 x 697: x17.
    assert len(green) == (max(xs) - min(xs) + 1) * (max(ys) - min(ys) + 1) and max(xs) - min(xs) + 1 == 96 * 17, \
        (min(xs), max(xs), min(ys), max(ys))


@pytest.mark.parametrize("extra, message", [
    (["--add", "/nonexistent/panel.png", "Panel"], "/nonexistent/panel.png: no such picture to add to the sheet"),
    (["--add", "A_FIFO", "Panel"], "A_FIFO: it is a FIFO, not a picture to add to the sheet"),
    (["--add", "/tmp", "Panel"], "/tmp: it is a folder, not a picture to add to the sheet"),
    (["--add", "panel.png"], "--add needs 2 values (--add PNG CAPTION)"),
    (["--extra"], "unknown option --extra"),
])
def test_previews_refuse_a_bad_added_picture(tmp_path, extra, message):
    fifo = tmp_path / "panel.png"
    os.mkfifo(fifo)  # nobody ever writes it: reading it would wait for ever
    extra = [str(fifo) if e == "A_FIFO" else e for e in extra]
    message = message.replace("A_FIFO", str(fifo))
    proc = subprocess.run([BENCH, "previews", str(ROOT / "previews"), str(Path(module(FUEL)).parent), str(tmp_path / "out")]
                          + extra, capture_output=True, text=True, timeout=120)
    assert proc.returncode != 0 and message in proc.stderr, (proc.returncode, proc.stderr)
