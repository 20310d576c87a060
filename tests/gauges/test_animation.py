"""Animated pictures: the `frame` step adds the gauge's last drawn frame to
an APNG file, with a label under it when the step gives one.  The file is
read here with a reader of its own (chunk by chunk, every CRC and sequence
number checked, the frames composed as a viewer would) and its frames
compared with the `png` step's pictures of the same draws."""
import json
import os
import re
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from bench import (BENCH, FUEL, GAUGES, LARGEST_GAUGE, OIL, PROP, ROOT, SWITCH, module, run, smallest_memory_limit,
                   under_memory_limit, unfilter, var)

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(data):
    """(type, body) of every chunk; the signature and each CRC checked."""
    assert data[:8] == SIGNATURE, "no PNG signature"
    pos, out = 8, []
    while pos < len(data):
        assert pos + 12 <= len(data), f"a chunk is cut off at byte {pos}"
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        assert crc == zlib.crc32(kind + body), f"{kind} chunk at byte {pos}: wrong CRC"
        out.append((kind.decode("ascii"), body))
        pos += 12 + length
    assert out and out[-1] == ("IEND", b""), "the file does not end with IEND"
    return out


def header(body):
    w, h, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", body)
    assert (depth, compression, filtering, interlace) == (8, 0, 0, 0) and colour in (2, 6), body
    return w, h, 3 if colour == 2 else 4


def read_still(path):
    found = chunks(Path(path).read_bytes())
    w, h, bpp = header(found[0][1])
    return unfilter(zlib.decompress(b"".join(b for k, b in found if k == "IDAT")), w, h, bpp)


def read_animation(path):
    """[(rows, milliseconds)] of an APNG as a viewer shows it, after checking
    the chunk order, the frame count, the sequence numbers and each frame's
    rectangle."""
    found = chunks(Path(path).read_bytes())
    kinds = [k for k, _ in found]
    assert kinds[:4] == ["IHDR", "acTL", "fcTL", "IDAT"], kinds[:5]
    w, h, bpp = header(found[0][1])
    frame_count, plays = struct.unpack(">II", found[1][1])
    assert plays == 0, "it should loop for ever"
    pending, sequence = [], 0
    for kind, body in found[2:-1]:
        if kind == "fcTL":
            control = struct.unpack(">IIIIIHHBB", body)
            seq, fw, fh, fx, fy, num, den, dispose, blend = control
            assert seq == sequence, f"fcTL sequence number {seq}, expected {sequence}"
            assert fw > 0 and fh > 0 and fx + fw <= w and fy + fh <= h, control
            assert (dispose, blend) == (0, 0) and den > 0, control
            if not pending:
                assert (fw, fh, fx, fy) == (w, h, 0, 0), "the first frame is not the whole picture"
            pending.append([control, b""])
        elif kind == "IDAT":
            assert len(pending) == 1, "IDAT outside the first frame"
            pending[-1][1] += body
            continue
        elif kind == "fdAT":
            (seq,) = struct.unpack_from(">I", body)
            assert seq == sequence, f"fdAT sequence number {seq}, expected {sequence}"
            assert len(pending) > 1, "fdAT in the first frame"
            pending[-1][1] += body[4:]
        else:
            raise AssertionError(f"unexpected chunk {kind}")
        sequence += 1
    assert len(pending) == frame_count, f"acTL says {frame_count} frames, the file has {len(pending)}"
    frames, canvas = [], [[(0, 0, 0, 0)] * w for _ in range(h)]
    for (seq, fw, fh, fx, fy, num, den, _, _), data in pending:
        assert data, f"the frame with sequence number {seq} has no image data"
        part = unfilter(zlib.decompress(data), fw, fh, bpp)
        for y in range(fh):
            canvas[fy + y][fx:fx + fw] = part[y]
        frames.append(([row[:] for row in canvas], num * 1000 / den))
    return frames


def merged(stills):
    """[(rows, ms)] with each run of equal pictures made one, times added."""
    out = []
    for rows, ms in stills:
        if out and out[-1][0] == rows:
            out[-1] = (rows, out[-1][1] + ms)
        else:
            out.append((rows, ms))
    return out


# Each row: a gauge, its set-up, and the steps before each drawn frame, with
# that frame's time.
SEQUENCES = [
    ("fuel lamp, pressure up and down", FUEL, "install\n",
     [(f"set {var(FUEL)} {p}\nupdate\n", 120) for p in (0, 1000, 1151, 1152, 1500, 1152, 1151, 0)]),
    ("oil lamp under panel lighting", OIL, "install\nlight on\n",
     [(f"set {var(OIL)} {p}\nupdate\n", 200) for p in (2879, 2880, 2879)]),
    ("switch flipped by the model", SWITCH, "model on\ninstall\nupdate\n",
     [("", 300), ("mouse 15 25\nupdate\n", 300), ("mouse 15 25\nupdate\n", 300)]),
    ("knob dragged up and pulled out", PROP, "model on\ninstall\ninitialize\n",
     [(f"mouse 20 {y} 0x00800000\nupdate\n", 56) for y in (124, 100, 80, 60, 40, 20, 20, 20)]
     + [("mouse 80 90\nupdate\n", 500), ("update\n", 60000)]),
]


@pytest.mark.parametrize("name, gauge, setup, sequence", SEQUENCES, ids=[s[0] for s in SEQUENCES])
def test_frames_are_the_drawn_frames(name, gauge, setup, sequence, tmp_path):
    script = setup
    for i, (steps, ms) in enumerate(sequence):
        script += f"{steps}draw\npng still-{i:02}.png\nframe anim.png {ms}\n"
    trace = run(gauge, script, "--png-dir", str(tmp_path))
    stills = [(read_still(tmp_path / f"still-{i:02}.png"), ms) for i, (_, ms) in enumerate(sequence)]
    want = merged(stills)
    got = read_animation(tmp_path / "anim.png")
    assert [ms for _, ms in got] == [ms for _, ms in want], f"{name}: frame times"
    for number, ((g, _), (w, _)) in enumerate(zip(got, want)):
        assert g == w, f"{name}: frame {number} differs from the picture the bench drew"
    last = [t for t in trace if "frame" in t][-1]
    assert last["frames"] == len(want) and last["ms"] == sum(ms for _, ms in want), last
    # A viewer without APNG shows the first frame.
    assert read_still(tmp_path / "anim.png") == want[0][0], f"{name}: the still image is not the first frame"


@pytest.mark.parametrize("script, error", [
    ("install\nframe a.png 100\n", "-:2: frame: no frame has been drawn yet (a draw step makes one)"),
    ("install\ndraw\nframe a.png\n",
     "-:3: frame: missing argument (usage: frame FILE MS [CAPTION [| SUBCAPTION]] [|| LABEL])"),
    ("install\ndraw\nframe a.png 0\n", "-:3: frame: milliseconds 0 is out of range (1 to 60000)"),
    ("install\ndraw\nframe a.png 60001\n", "-:3: frame: milliseconds 60001 is out of range (1 to 60000)"),
    ("install\ndraw\nframe a.png soon\n", "-:3: frame: milliseconds \"soon\" is not a number"),
    ("install\ndraw\nframe /nonexistent-dir/a.png 100\n",
     "-:3: cannot write /nonexistent-dir/a.png: No such file or directory"),
    ("install\ndraw\nframe a.png 100 Caption\nframe a.png 100 || 8 psi\n",
     "-:4: frame: a.png has no room for a label: its first frame gave none (\"|| LABEL\", or \"||\" alone for an "
     "empty strip)"),
    ("install\ndraw\nframe a.png 100 || a label much wider than the lamp\n",
     re.compile(r'-:3: frame: the label "a label much wider than the lamp" is \d+ pixels wide, wider than the '
                r'64-pixel frame')),
])
def test_frame_step_errors(script, error, tmp_path):
    trace, code, stderr = run(FUEL, script, "--png-dir", str(tmp_path), check=False)
    said = stderr.strip()
    assert code == 1 and (error.fullmatch(said) if isinstance(error, re.Pattern) else said == error), (code, stderr)


STRIP = 16  # the height of a label's strip under the frame


def test_labelled_frames_are_the_drawn_frames_with_their_labels_under_them(tmp_path):
    """Each frame is the drawn picture over a strip; the same label gives the
    same strip, another label another one, and frames that differ only in
    their labels stay two frames."""
    # 2 and 1 psi below the fuel lamp's threshold look alike (lit), and so
    # do the threshold and 1 psi above it (dark): only their labels tell
    # them apart.  The two frames at the threshold are equal, so one.
    at = GAUGES[FUEL].threshold_psi
    pressures = [(at - 2, f"{at - 2:g} psi"), (at - 1, f"{at - 1:g} psi"), (at, f"{at:g} psi"), (at, f"{at:g} psi"),
                 (at + 1, f"{at + 1:g} psi"), (None, "")]
    script = "install\n"
    for i, (psi, label) in enumerate(pressures):
        psf = 0 if psi is None else psi * 144
        script += (f"set {var(FUEL)} {psf}\nupdate\ndraw\npng still-{i}.png\n"
                   f"frame anim.png 100 Caption | sub || {label}\n")
    run(FUEL, script, "--png-dir", str(tmp_path))
    frames = read_animation(tmp_path / "anim.png")
    stills = [read_still(tmp_path / f"still-{i}.png") for i in range(len(pressures))]
    assert stills[0] == stills[1] and stills[2] == stills[4], "the pairs meant to look alike do not"
    labels = [label for _, label in pressures]
    want = [(stills[0], labels[0], 100), (stills[1], labels[1], 100), (stills[2], labels[2], 200),
            (stills[4], labels[4], 100), (stills[5], "", 100)]
    assert [ms for _, ms in frames] == [ms for _, _, ms in want], [ms for _, ms in frames]
    strips = {}
    for number, ((rows, _), (still, label, _)) in enumerate(zip(frames, want)):
        assert len(rows) == len(still) + STRIP and rows[:len(still)] == still, f"frame {number}: not the drawn frame"
        strips.setdefault(label, set()).add(tuple(map(tuple, rows[len(still):])))
    assert all(len(found) == 1 for found in strips.values()), "one label drew two strips"
    assert len({next(iter(found)) for found in strips.values()}) == len(strips), "two labels drew the same strip"
    blank = next(iter(strips[""]))
    assert len({pixel for row in blank for pixel in row}) == 1, "an empty label left marks in its strip"


# kind -> (a strip of labels under its frames, the fewest frames)
ANIMATIONS = {"pressure_lamp": (True, 3), "boost_pump_switch": (False, 3), "prop_control": (False, 20)}


def test_previews_make_each_gauges_animation(tmp_path):
    """Every gauge of the table has its PREFIX-animated.png, of its size."""
    proc = subprocess.run([BENCH, "previews", str(ROOT / "previews"), str(Path(module(FUEL)).parent), str(tmp_path)],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    for gauge, g in GAUGES.items():
        labelled, least = ANIMATIONS[g.kind]
        name = g.preview
        size, height = g.size[0], g.size[1] + (STRIP if labelled else 0)
        frames = read_animation(tmp_path / f"{name}-animated.png")
        assert len(frames) >= least, f"{name}-animated.png: {len(frames)} frames"
        assert (len(frames[0][0][0]), len(frames[0][0])) == (size, height), f"{gauge}: {name}-animated.png"
        distinct = {tuple(map(tuple, rows)) for rows, _ in frames}
        assert len(distinct) >= 2, f"{name}-animated.png shows one picture only"


LAMPS = [(m, g.preview, g.variable.number, g.threshold_psi) for m, g in GAUGES.items() if g.kind == "pressure_lamp"]


@pytest.mark.parametrize("gauge, name, var, threshold", LAMPS, ids=[l[1] for l in LAMPS])
def test_previews_lamp_animation_labels_each_frame_with_its_pressure(tmp_path, gauge, name, var, threshold):
    """The previews' lamp animation: each frame step's label is the pressure
    its script set, in psi; each frame shows the lamp lit below the
    threshold and dark from it on, as the still pictures drawn by the bench
    show it; and each pressure has a strip of its own."""
    steps = []
    pressure = None
    for line in (ROOT / "previews" / f"{gauge}.txt").read_text().splitlines():
        line = line.split("#")[0].split()
        if line[:2] == ["set", str(var)]:
            pressure = float(line[2])
        elif line[:2] == ["frame", f"{name}-animated.png"]:
            label = " ".join(line[line.index("||") + 1:]) if "||" in line else None
            assert pressure is not None and label == f"{pressure / 144:g} psi", \
                f"a frame at {pressure} psf is labelled {label!r}"
            steps.append(pressure / 144)
    assert steps and min(steps) < threshold <= max(steps), f"the animation does not pass {threshold:g} psi: {steps}"
    proc = subprocess.run([BENCH, "previews", str(ROOT / "previews"), str(Path(module(gauge)).parent), str(tmp_path)],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    lit = read_still(tmp_path / "lamp-1-lit-below-threshold.png")
    dark = read_still(tmp_path / "lamp-2-dark-at-or-above-threshold.png")
    frames = read_animation(tmp_path / f"{name}-animated.png")
    assert len(frames) == len(steps), f"{len(frames)} frames for {len(steps)} frame steps"
    strips = {}
    for (rows, _), psi in zip(frames, steps):
        want = lit if psi < threshold else dark
        assert rows[:64] == want, f"{name}-animated.png at {psi:g} psi: not the {'lit' if psi < threshold else 'dark'} lamp"
        strips.setdefault(tuple(map(tuple, rows[64:])), set()).add(psi)
    assert all(len(p) == 1 for p in strips.values()), f"one strip for several pressures: {list(strips.values())}"
    assert len(strips) == len(set(steps)), "two pressures with one strip"


LIT, DARK = f"set {var(FUEL)} 0\nupdate\ndraw\n", f"set {var(FUEL)} {2 * GAUGES[FUEL].threshold_psf:g}\nupdate\ndraw\n"
STARTED = "install\n" + LIT


def frame_count_in_file(path):
    """acTL's frame count and the fcTL chunks there are, from the bytes."""
    found = chunks(Path(path).read_bytes())
    return struct.unpack(">I", found[1][1][:4])[0], sum(kind == "fcTL" for kind, _ in found)


# One file, one animation: the file itself, whatever path spells it.  Each
# row: the script (DIR: the test's folder), the error line or "" for none,
# and the frames and milliseconds DIR/a.png then holds.
FILE_ROWS = [
    ("a png step over an animation",
     STARTED + "frame DIR/a.png 100\npng DIR/a.png\n" + DARK + "frame DIR/a.png 100\n",
     "-:6: png: DIR/a.png is the animation that the frame steps of Wexa_Warn_Fuel_Press write (from line 5); a png "
     "step would write over it", (1, 100)),
    ("three spellings of one file",
     STARTED + "frame DIR/a.png 100\n" + DARK + "frame DIR/./a.png 100\n" + LIT + "frame DIR//a.png 100\n",
     "", (3, 300)),
    ("a frame step after a png step of the same file",
     STARTED + "png DIR/a.png\nframe DIR/a.png 100\n" + DARK + "frame DIR/a.png 50\n", "", (2, 150)),
    ("a frame held longer than one frame's time holds",
     STARTED + "frame DIR/a.png 60000\n" * 20, "", (19, 1200000)),
    ("a FIFO", STARTED + "frame DIR/fifo 100\n", "-:5: cannot write DIR/fifo: it is a FIFO, not a regular file", None),
    ("a folder", STARTED + "frame DIR 100\n", "-:5: cannot write DIR: it is a folder, not a regular file", None),
    ("the script being read", STARTED + "frame /dev/stdin 100\n",
     "-:5: cannot write /dev/stdin: it is the bench's standard input", None),
]


@pytest.mark.parametrize("name,script,error,holds", FILE_ROWS, ids=[r[0] for r in FILE_ROWS])
def test_one_file_holds_one_animation(name, script, error, holds, tmp_path):
    os.mkfifo(tmp_path / "fifo")
    steps = tmp_path / "steps.txt"
    steps.write_text(script.replace("DIR", str(tmp_path)))
    with open(steps) as script_file:
        proc = subprocess.run([BENCH, "run", module(FUEL), "-"], stdin=script_file, capture_output=True, text=True,
                              timeout=120)
    want = error.replace("DIR", str(tmp_path))
    assert (proc.returncode, proc.stderr.strip()) == ((1, want) if want else (0, "")), name
    if holds:
        frames = read_animation(tmp_path / "a.png")
        assert (len(frames), sum(ms for _, ms in frames)) == holds, name
        last = [json.loads(line) for line in proc.stdout.splitlines() if '"frame":' in line][-1]
        assert (last["frames"], last["ms"]) == holds, f"{name}: the trace says {last}"


def test_frames_to_standard_output_are_refused(tmp_path):
    """/dev/stdout with standard output a file: the trace stays whole."""
    out = tmp_path / "trace.jsonl"
    with open(out, "w") as trace:
        proc = subprocess.run([BENCH, "run", module(FUEL), "-"], input=STARTED + "frame /dev/stdout 100\n",
                              stdout=trace, stderr=subprocess.PIPE, text=True, timeout=60)
    assert (proc.returncode, proc.stderr) == (1, "-:5: cannot write /dev/stdout: it is the bench's standard output\n")
    lines = out.read_text().splitlines()
    assert all(json.loads(line) for line in lines) and json.loads(lines[-1]) == {"step": "frame", "line": 5}


def test_two_preview_scripts_cannot_share_a_file(tmp_path):
    """`previews` runs each gauge's script: the second one's frame steps may
    not write over the first one's animation."""
    scripts = tmp_path / "scripts"
    scripts.mkdir()
    (scripts / f"{FUEL}.txt").write_text(STARTED + "frame same.png 100\n")
    (scripts / f"{OIL}.txt").write_text("install\nupdate\ndraw\nframe same.png 100\n")
    proc = subprocess.run([BENCH, "previews", str(scripts), str(Path(module(FUEL)).parent), str(tmp_path / "out")],
                          capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stderr) == (
        1, f"\n{scripts / (OIL + '.txt')}:4: frame: {tmp_path / 'out' / 'same.png'} is the animation that the frame "
           f"steps of {FUEL} write (from line 5); one file holds one animation\n"), proc.stderr
    assert len(read_animation(tmp_path / "out" / "same.png")) == 1


def differing_frames(count, name="big.png"):
    """Frames of the 1024 x 1024 gauge that differ everywhere (the panel
    lighting on and off), each added to the animation `name`."""
    return "install\n" + "".join(f"light {'on' if i % 2 else 'off'}\nupdate\ndraw\nframe {name} 100\n"
                                 for i in range(count))


def test_an_animation_keeps_its_last_frame_not_every_frame(tmp_path):
    """60 frames of 1024 x 1024 pixels, each differing everywhere, under an
    address space 200 MiB above what the bench needs to start: a bench that
    kept every frame (some 7 MiB each) would run out."""
    run_args = [BENCH, "run", str(LARGEST_GAUGE), "-", "--png-dir", str(tmp_path)]
    start = smallest_memory_limit(run_args, input=b"install\nupdate\ndraw\n")
    if start is None:
        pytest.skip("this bench does not run under any address-space limit up to 8 GiB (a sanitizer's build)")
    proc = under_memory_limit(start + (200 << 20), run_args, input=differing_frames(60).encode())
    assert (proc.returncode, proc.stderr) == (0, b""), proc.stderr[-500:]
    assert frame_count_in_file(tmp_path / "big.png") == (60, 60)


def test_animations_past_what_the_bench_keeps_are_refused(tmp_path):
    """Each animation keeps its last frame, 4 MiB at 1024 x 1024: the 17th
    would pass the 64 MiB the bench keeps for all of them."""
    script = "install\nupdate\ndraw\n" + "".join(f"frame a{i:02}.png 100\n" for i in range(17))
    proc = subprocess.run([BENCH, "run", str(LARGEST_GAUGE), "-", "--png-dir", str(tmp_path)], input=script,
                          capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stderr) == (
        1, "-:20: frame: a new animation of 1024 x 1024 pixels would bring what the bench keeps between frames of its "
           "animations to 71303168 bytes, more than its limit of 64 MiB\n")
    assert json.loads(proc.stdout.splitlines()[-1]) == {"step": "frame", "line": 20}
    assert frame_count_in_file(tmp_path / "a15.png") == (1, 1) and not (tmp_path / "a16.png").exists()
